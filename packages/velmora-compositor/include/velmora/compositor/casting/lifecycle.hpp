#pragma once
// A cast's progress on the PipeWire side, and what each change of it asks the stream to do.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "velmora/compositor/casting/source.hpp"

namespace velmora::compositor::casting::lifecycle {

struct Lifecycle {
    std::uint32_t consumers = 0;
    bool announced = false;  // the node id was reported
    bool streaming = false;
    bool ended = false;  // final
};

struct Step {
    struct Ended {
        lifecycle::Ended why;
        bool operator==(const Ended&) const = default;
    };
    struct Ready {
        std::uint32_t node = 0;
        bool operator==(const Ready&) const = default;
    };
    struct Streaming {
        bool on = false;
        bool operator==(const Streaming&) const = default;
    };
    std::variant<Ended, Ready, Streaming> what;
    bool operator==(const Step&) const = default;
};

// Ends the cast once: streaming(off) first when it streamed, then the end. Later reasons
// are dropped.
std::vector<Step> end(Lifecycle& lifecycle, Ended why);

// The stream's states as PipeWire reports them.
enum class StreamState { Error, Unconnected, Connecting, Paused, Streaming };

// What a new stream state means for the cast; `error` is PipeWire's message in the error state.
std::vector<Step> changed(Lifecycle& lifecycle, StreamState state, std::uint32_t node, const std::string& error);

}  // namespace velmora::compositor::casting::lifecycle

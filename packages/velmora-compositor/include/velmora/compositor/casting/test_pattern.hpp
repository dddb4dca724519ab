#pragma once
// A stand-in for the engine's display captures: plain frames of one colour at the size each
// capture asks, so casts run without an engine.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "velmora/compositor/casting/captures.hpp"
#include "velmora/compositor/engine/engine.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::casting::test_pattern {

// How often the loop asks for a tick.
inline constexpr std::uint32_t period_ms = 100;

// One frame of a tick, as the engine would deliver it.
struct Ticked {
    std::uint32_t handle = 0;
    std::uint64_t token = 0;
    CapturedFrame frame;
};

class TestPattern final : public Capturer {
public:
    Result<std::uint32_t, std::string> start(std::int64_t display, std::uint32_t width, std::uint32_t height,
                                             std::uint32_t rate) override;
    Result<std::uint32_t, std::string> start_browser_window(const std::string& window, std::uint32_t rate) override;
    void resize(std::uint32_t handle, std::uint32_t width, std::uint32_t height) override;
    void stop(std::uint32_t handle) override;
    // Its frames hold nothing to give back.
    void release(std::uint32_t, std::uint64_t) override {}

    // A frame for every running capture, in handle order; a capture whose frame cannot be
    // made is skipped this tick, with a warning.
    std::vector<Ticked> tick();

    const std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>& captures() const { return captures_; }

private:
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> captures_;
    std::uint64_t frames_ = 0;
    std::uint32_t handles_ = 0;
};

// A frame of the pattern's colour (B 0x20, G 0x40, R 0x60, A 0xff) in a fresh memfd.
Result<CapturedFrame, std::string> frame(std::uint32_t width, std::uint32_t height);

}  // namespace velmora::compositor::casting::test_pattern

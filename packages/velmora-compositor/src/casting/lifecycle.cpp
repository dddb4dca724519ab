/*
 * Folds stream state changes into the steps a cast reports. The stream is announced as Ready with
 * its node the first time it pauses, and Streaming on or off is reported only when it actually
 * changes. An error, or a disconnect after the announcement, ends the cast. Once ended, a
 * lifecycle emits nothing more.
 */
#include "velmora/compositor/casting/lifecycle.hpp"

namespace velmora::compositor::casting::lifecycle {

// Only the first call to end() does anything. If the stream was streaming, a Streaming{false} step
// comes before Ended, so listeners always see streaming stop first.
std::vector<Step> end(Lifecycle& lifecycle, Ended why) {
    if (lifecycle.ended) return {};
    std::vector<Step> steps;
    if (lifecycle.streaming) {
        lifecycle.streaming = false;
        steps.push_back({Step::Streaming{false}});
    }
    lifecycle.ended = true;
    steps.push_back({Step::Ended{std::move(why)}});
    return steps;
}

std::vector<Step> changed(Lifecycle& lifecycle, StreamState state, std::uint32_t node, const std::string& error) {
    switch (state) {
    case StreamState::Error:
        return end(lifecycle, {Ended::Kind::Failed, error});
    case StreamState::Unconnected:
        // A disconnect before the stream was announced is part of connecting and emits nothing.
        // After the announcement it ends the cast as failed.
        if (!lifecycle.ended && lifecycle.announced)
            return end(lifecycle, {Ended::Kind::Failed, "PipeWire disconnected the stream"});
        return {};
    case StreamState::Connecting:
        return {};
    case StreamState::Paused:
        if (lifecycle.ended) return {};
        // The first pause is when the stream has a node to announce. Later pauses only stop
        // streaming.
        if (!lifecycle.announced) {
            lifecycle.announced = true;
            return {{Step::Ready{node}}};
        }
        if (lifecycle.streaming) {
            lifecycle.streaming = false;
            return {{Step::Streaming{false}}};
        }
        return {};
    case StreamState::Streaming:
        if (lifecycle.ended || lifecycle.streaming) return {};
        lifecycle.streaming = true;
        return {{Step::Streaming{true}}};
    }
    return {};
}

}  // namespace velmora::compositor::casting::lifecycle

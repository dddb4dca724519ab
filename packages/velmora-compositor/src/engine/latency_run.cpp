/*
 * Drives the latency run from a repeating timer on the compositor's own loop and feeds it commits
 * from the target window. The first window to commit becomes the target and creates the Latency on
 * that commit, so until then each tick idles. After that, each tick either presses a key into the
 * target or samples the probe pixel, and the report is logged once when the run is done.
 */
#include "velmora/compositor/engine/latency_run.hpp"

#include <chrono>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* latency_run_target = "velmora_compositor::latency_run";
constexpr const char* report_target = "velmora::engine::spike";
constexpr auto idle = std::chrono::milliseconds(1);

// No engine session counts as a refused sample. A point probes that screen position; otherwise the
// centre of a window is probed.
std::optional<std::uint32_t> sample(Frames& frames, const LatencyPoint& point) {
    if (!frames.engine) return std::nullopt;
    if (const auto* at = std::get_if<std::pair<std::int32_t, std::int32_t>>(&point))
        return frames.engine->spike_pixel(at->first, at->second);
    return frames.engine->spike_window_center();
}

void report_when_done(Frames& frames) {
    if (frames.latency_reported || frames.latency->phase != LatencyPhase::Done) return;
    frames.latency_reported = true;
    for (const std::string& line : frames.latency->report()) log::info(report_target, line);
}

}  // namespace

void start_the_latency_run(Frames& frames) {
    if (!spike_settings().latency_point) return;
    // The timer first fires at once and captures frames by reference, so frames must outlive the
    // stored latency_timer.
    auto inserted = frames.loop.insert_timer(std::chrono::steady_clock::now(),
                                             [&frames](Instant) { return latency_tick(frames); });
    check(inserted.ok(), "the compositor's own loop takes a timer");
    frames.latency_timer.emplace(std::move(inserted).value());
}

void latency_commit(Frames& frames, const std::string& app_id, Instant began) {
    const SpikeSettings& settings = spike_settings();
    if (!settings.latency_point || !settings.latency_budget) return;
    // Commits from any other window are ignored for the rest of the run.
    if (!frames.latency_target) frames.latency_target = app_id;
    if (*frames.latency_target != app_id) return;
    if (!frames.latency) frames.latency.emplace(*settings.latency_budget);
    frames.latency->committed(began);
}

TimeoutAction latency_tick(Frames& frames) {
    const SpikeSettings& settings = spike_settings();
    if (!settings.latency_point || !settings.latency_budget || !frames.latency) return TimeoutAction::after(idle);
    Latency& run = *frames.latency;
    if (run.phase == LatencyPhase::Done) return TimeoutAction::after(idle);
    const Instant now = std::chrono::steady_clock::now();
    if (run.phase == LatencyPhase::Pressing) {
        // The round's press time is recorded before the key is sent. A failed send counts the
        // round as never delivered and ends it.
        run.pressed(now);
        if (!frames.latency_target || !frames.desk->press_enter_into(*frames.latency_target)) {
            log::warn(latency_run_target, "the latency run has no surface to press a key into; giving the round up",
                      {log::Field::optional_text("app_id", frames.latency_target)});
            ++run.never_delivered;
            run.end_round();
        }
        report_when_done(frames);
        return TimeoutAction::after(idle);
    }
    const std::optional<std::uint32_t> pixel = sample(frames, *settings.latency_point);
    // began is taken before sampling and at after it, so the floor measures how long one sample
    // takes.
    run.sampled(pixel, now, std::chrono::steady_clock::now());
    report_when_done(frames);
    // Sampling phases reschedule with no delay, so samples run back to back. Pressing and the idle
    // states wait a millisecond.
    return TimeoutAction::after(std::chrono::nanoseconds(0));
}

}  // namespace velmora::compositor

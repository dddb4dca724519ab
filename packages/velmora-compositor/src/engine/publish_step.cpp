/*
 * Publishes one committed frame, from either a window or the chrome. For a window, publish works
 * out which part of the buffer is shown and hands the frame to any casts that follow the window.
 * It then records the commit against awaited presentations, numbers the frame while popup moves
 * are held, publishes the frame record, and releases the client buffer unless the engine keeps it.
 * publish_chrome_frame records only the chrome frame's size and format, then releases its buffer.
 * Both wrap their work in a PublishClock, which records idle, response and commit times into the
 * hub.
 */
#include "velmora/compositor/engine/publish_step.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "velmora/compositor/casting/cast_shots.hpp"
#include "velmora/compositor/casting/streams.hpp"
#include "velmora/compositor/engine/frame_pacing.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* publish_step_target = "velmora_compositor::surface_commit";

// The idle and response times of a publish, measured at its start, and the commit time
// measured at its end; all go to the hub's frame timings.
class PublishClock {
public:
    // Idle time is the gap since the previous publish ended. The pending key press is taken out
    // here, so each press yields at most one response time.
    explicit PublishClock(Frames& frames) : frames_(frames), start_(std::chrono::steady_clock::now()) {
        if (frames.last_publish_end) idle_ = start_ - *frames.last_publish_end;
        if (auto pressed = std::exchange(frames.key_pressed_at, std::nullopt)) response_ = start_ - *pressed;
    }

    void end(ChromeHub& hub) {
        const Instant end = std::chrono::steady_clock::now();
        hub.frame_timings.with([&](FrameTimings& timings) {
            if (idle_) timings.idle.record(*idle_);
            if (response_) timings.response.record(*response_);
            timings.commits.record(end - start_);
        });
        // Stored so that the next publish measures idle time from this end. Each publish function
        // calls end exactly once.
        frames_.last_publish_end = end;
    }

private:
    Frames& frames_;
    Instant start_;
    std::optional<std::chrono::nanoseconds> idle_;
    std::optional<std::chrono::nanoseconds> response_;
};

// Adds in 64 bits and clamps to the int32 range, so x = 2147483000 with width 1000 ends at
// 2147483647 instead of wrapping.
std::int32_t saturated_sum(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(a) + b, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The window's casts take the shot of its frame; a frame that cannot be read fails them.
// Whether they took one.
bool shoot(Frames& frames, const std::string& app_id, const casting::Latest& latest) {
    auto snapshot = casting::snapshot_of(*latest.buffer, frames.desk->committed_dmabuf(*latest.buffer),
                                         the_renderer(frames) != nullptr);
    // When the frame cannot be read, every stream showing the window gets the error and the stored
    // shot is left as it was.
    if (!snapshot) {
        for (const casting::StreamId id : frames.streams->showing(app_id))
            frames.streams->fail(id, snapshot.error().message());
        return false;
    }
    frames.streams->shots.insert_or_assign(
        app_id, casting::Shot{std::make_shared<const casting::Snapshot>(std::move(snapshot).value()), latest.frame,
                              latest.transform, latest.scale});
    return true;
}

// The casts that follow the window take this frame: its size, its shot and what changed.
void hand_to_the_casts(Frames& frames, const std::string& app_id, const BufferRef& buffer, const BufferRect& frame_rect,
                       const surface_commit::Sample& sample, std::int32_t scale,
                       const std::optional<BufferRect>& damage) {
    if (!frames.streams) return;
    // Odd wl_output transforms are quarter turns, so width and height swap: a 600x800 frame rect
    // under transform 1 gives the cast a size of 800x600.
    const bool turned = sample.transform % 2 == 1;
    frames.streams->sizes.insert_or_assign(
        app_id, casting::Size{std::uint32_t(turned ? frame_rect.height : frame_rect.width),
                              std::uint32_t(turned ? frame_rect.width : frame_rect.height)});
    // The latest buffer is stored even when no cast holds frames, so that shoot_for_a_new_cast can
    // take a shot of it later.
    const casting::Latest& latest = frames.streams->latest.insert_or_assign(
        app_id, casting::Latest{buffer, frame_rect, sample.transform, scale}).first->second;
    // Only windows listed in held_frames.cast are shot and have damage sent to their casts.
    if (!frames.held_frames.cast.contains(app_id)) return;
    if (!shoot(frames, app_id, latest)) return;
    std::optional<std::pair<std::int32_t, std::int32_t>> ends;
    std::int32_t left = 0;
    std::int32_t top = 0;
    if (damage) {
        // Damage is passed as its right and bottom ends. Its left and top are raised to the
        // frame's origin. Without damage, left and top stay 0 and ends stays empty.
        ends = std::pair(saturated_sum(damage->x, damage->width), saturated_sum(damage->y, damage->height));
        left = std::max(damage->x, frame_rect.x);
        top = std::max(damage->y, frame_rect.y);
    }
    frames.desk->cast_frame(app_id, casting::offered_damage(frame_rect, sample.transform, left, top, ends));
}

// While moves of popups wait for this commit's frames, the frame gets the shell's next sync
// number for the window, and the engine marks it with that number.
void number_the_frame(Frames& frames, ChromeHub& hub, const std::string& app_id) {
    // Does nothing unless popup moves are held. The number comes from the shell's model, is given
    // to the engine's surface, and is recorded in app_frames together with the app id.
    if (frames.held_moves.empty()) return;
    const auto number = hub.host.with([&](Model& model) { return model.sync_frame(app_id); });
    if (!number) return;
    check(frames.engine.has_value(), "moves are held only while an engine syncs frames");
    const auto surface = frames.engine->surface_for(app_id);
    if (!surface) return;
    auto sync = frames.engine->engine.symbol<void(c_abi::Handle*, std::uint32_t, std::uint32_t)>("velmora_surface_sync");
    check(sync.ok(), "moves are held only while the engine syncs frames");
    (*sync.value())(frames.engine->engine.handle(), *surface, *number);
    frames.app_frames.push_back(protocol::AppFrame{app_id, *number});
}

// A size as a double's debug form: "800.0".
std::string double_text(double value) {
    char text[32];
    // Whole values get one decimal, so 800 prints as 800.0. Other values use %g, so 812.5 prints
    // as 812.5.
    std::snprintf(text, sizeof text, value == std::floor(value) ? "%.1f" : "%g", value);
    return text;
}

// The engine keeps the client's own buffer (code 1), or a pending import does (3 and above
// with bit 8); every other outcome leaves the buffer free at once.
bool the_engine_keeps(PublishOutcome outcome) {
    const std::uint8_t code = low_byte(outcome);
    return code == 1 || (code >= 3 && (outcome & 0x100) != 0);
}

}  // namespace

void shoot_for_a_new_cast(Frames& frames, const std::string& app_id) {
    if (!frames.streams) return;
    const auto found = frames.streams->latest.find(app_id);
    // A window that never drew: its first commit brings the picture.
    if (found == frames.streams->latest.end()) return;
    const casting::Latest latest = found->second;
    // Only a shared-memory buffer, or a dmabuf the desk still holds as committed, can be read.
    // Otherwise the cast waits for the next commit to shoot.
    if (!latest.buffer->shm() && !frames.desk->committed_dmabuf(*latest.buffer)) {
        log::debug("velmora_compositor::compositor_casts", "the window's last buffer is gone: its cast waits for a frame",
                   {log::Field::text("app_id", app_id)});
        return;
    }
    shoot(frames, app_id, latest);
}

surface_commit::Published publish(Frames& frames, ChromeHub& hub, const std::string& app_id, const WindowFrame& frame) {
    // Built first, so that idle and response times are measured at the very start of the publish.
    PublishClock clock(frames);
    const auto& mapping = frame.mapping;
    surface_commit::Sample sample{.transform = mapping.transform};
    // Without a buffer size, the sample keeps only the transform, with zero width and height.
    if (frame.buffer_size)
        sample = surface_commit::sampled(mapping, frame.buffer_size->first, frame.buffer_size->second, frame.answer.box);
    // A plain mapping has no transform, viewport source or destination, so buffer damage and
    // buffer size carry over to the surface unchanged. Only in that case are damage and shown size
    // recorded.
    const bool plain = mapping.transform == 0 && !mapping.source && !mapping.size;

    BufferRect frame_rect{0, 0, std::int32_t(sample.width), std::int32_t(sample.height)};
    // A sample with a nonzero size is a crop within the buffer. A zero sample means the whole
    // buffer, so the rect takes the buffer's size at the origin.
    if (sample.width != 0 || sample.height != 0) {
        frame_rect.x = std::int32_t(sample.x);
        frame_rect.y = std::int32_t(sample.y);
    } else if (frame.buffer_size) {
        frame_rect.width = std::int32_t(frame.buffer_size->first);
        frame_rect.height = std::int32_t(frame.buffer_size->second);
    }
    if (frame.buffer) hand_to_the_casts(frames, app_id, frame.buffer, frame_rect, sample, mapping.scale, frame.damage);

    FrameRecord record{.answered_box = frame.answer.number,
                       .buffer = frame.buffer,
                       .crop = sample.crop(),
                       .transform = sample.transform,
                       .damage = plain ? frame.damage : std::nullopt,
                       .shown_size = std::nullopt};
    if (plain && frame.buffer_size) {
        const bool cropped = sample.width != 0 && sample.height != 0;
        // When the crop has both sides nonzero, the crop is what is shown. Otherwise the full
        // buffer size is shown.
        record.shown_size = cropped ? std::pair(sample.width, sample.height) : *frame.buffer_size;
    }
    // The engine's current frame for this window, or none when there is no engine, is the frame a
    // later presentation must pass.
    frames.presentations.committed(app_id, frame.answer.number,
                                   frames.engine ? frames.engine->frame_of(app_id) : std::nullopt);
    number_the_frame(frames, hub, app_id);

    // Filled in by publish_window_frame, then read to decide whether the buffer is released here.
    PublishOutcome outcome = 0;
    const surface_commit::Published published = publish_window_frame(frames, app_id, record, outcome);
    if (frame.buffer && !the_engine_keeps(outcome)) {
        frame.buffer->release();
        log::trace(publish_step_target, "buffer released",
                   {log::Field::plain("committer", surface_commit::Committer::app(app_id).debug_form())});
    }
    clock.end(hub);
    return published;
}

void publish_chrome_frame(Frames& frames, ChromeHub& hub, wayland::BufferRef buffer, std::int32_t scale,
                          std::optional<wayland::Size> destination) {
    PublishClock clock(frames);
    const wayland::Buffer* attached = buffer.get();
    const auto size = surface_commit::usable_size(attached);
    if (!size) {
        if (frames.chrome_frame) {
            frames.chrome_frame.reset();
            log::debug(publish_step_target, "the chrome's frame could not be made into a texture");
        }
    } else {
        // Scales below 2 count as 1. So a 1600x1200 buffer at scale 2 is 800x600, and at scale 0
        // it stays 1600x1200. Each side is at least 1.
        const std::int64_t s = scale < 2 ? 1 : scale;
        const wayland::DmabufBuffer* gpu = attached->as_dmabuf();
        // The lowest bit of the dmabuf's attribute flags sets y_inverted. A shared-memory buffer
        // is never treated as inverted.
        ChromeFrame now{.y_inverted = gpu != nullptr && (gpu->attributes().flags & 1) != 0, .dmabuf = gpu != nullptr};
        // A positive destination size overrides the size derived from the buffer.
        if (destination && destination->width > 0 && destination->height > 0) {
            now.width = destination->width;
            now.height = destination->height;
        } else {
            now.width = double(std::max<std::int64_t>(size->first / s, 1));
            now.height = double(std::max<std::int64_t>(size->second / s, 1));
        }
        // Only a change is stored and logged, so a run of identical chrome frames logs once.
        if (frames.chrome_frame != now) {
            frames.chrome_frame = now;
            log::debug(publish_step_target, "the chrome committed a frame",
                       {log::Field::plain("width", double_text(now.width)),
                        log::Field::plain("height", double_text(now.height)),
                        log::Field::plain("y_inverted", now.y_inverted), log::Field::plain("dmabuf", now.dmabuf),
                        log::Field::plain("scale", scale)});
        }
    }
    // The chrome's buffer is released straight away, whether or not a usable size was read.
    buffer.release();
    log::trace(publish_step_target, "buffer released",
               {log::Field::plain("committer", surface_commit::Committer::chrome().debug_form())});
    clock.end(hub);
}

}  // namespace velmora::compositor

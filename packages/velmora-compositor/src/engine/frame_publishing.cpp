/*
 * Hands a window's committed buffer to the engine session. A dmabuf is submitted directly; an shm
 * buffer is first copied into an upload slot, either a GPU buffer through the renderer or a memory
 * mapping when compositing on the CPU. A `PublishOutcome` carries its kind in the low byte: 0 not
 * shown, 1 client buffer shown now, 2 copy shown now, 3 queued. The copy's fourcc sits in the
 * upper 32 bits. `publish_window_frame` records what was shown, and `damage_box` and
 * `upload_damage` read that record on the next commit. `hand_over_the_commit` is the usual
 * sequence: hold callbacks, publish, then file the callbacks and feedbacks with `FrameCallbacks`
 * or answer them.
 */
#include "velmora/compositor/engine/frame_publishing.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "velmora/compositor/engine/frame_pacing.hpp"
#include "velmora/compositor/engine/latency_run.hpp"
#include "velmora/compositor/engine/memory_frames.hpp"
#include "velmora/compositor/engine/spike_probes.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* target = "velmora_compositor::frame_publishing";

// NaN becomes 0, and other values are clamped to the int32 range before the cast, which would be
// undefined out of range: 3e9 gives 2147483647.
std::int32_t saturated(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::int32_t>(std::clamp(value, double(std::numeric_limits<std::int32_t>::min()),
                                                double(std::numeric_limits<std::int32_t>::max())));
}

// Keeps an edge computed in 64 bits, such as x + width, inside int32: x = 2147483000 with width
// 1000 gives 2147483647.
std::int64_t clamp32(std::int64_t value) {
    return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
}

// Hands a frame to the engine session and gives back what it displaced: `tag` when it is
// shown now, 3 when it waits, 0 when it is not shown.
PublishOutcome submit_to_the_engine(Frames& frames, const std::string& app_id, Submitted submitted,
                                    FrameContent content, OwnedFd fence, const FrameRecord& record,
                                    DamageBox damage, PublishOutcome tag) {
    const Placement placement{.box = record.answered_box,
                              .crop = record.crop,
                              .transform = static_cast<std::uint8_t>(record.transform)};
    Submission submission = frames.engine->submit(app_id, std::move(submitted), std::move(content), placement, damage,
                                                  std::move(fence), std::chrono::steady_clock::now());
    // A submission can leave a buffer held by the engine, so the hold timer is armed if it is not
    // already.
    arm_the_hold_deadline(frames);
    // A submission this one displaced is given back at once as orphaned.
    if (submission.older) give_back(frames, Release{std::move(*submission.older), 0, Reason::Orphaned});
    switch (submission.kind) {
        case Submission::Kind::ShownNow:
            return tag;
        case Submission::Kind::Queued:
            // A client's own buffer (tag 1) waits with the frame until the engine lets it go.
            return low_byte(tag) == 1 ? 3 | 0x100 : 3;
        case Submission::Kind::NotShown:
            return 0;
    }
    return 0;
}

PublishOutcome refuse(Frames& frames, const std::string& app_id, const ShmRefused& refused) {
    // A refusal always yields outcome 0; the warning is logged only when `blank_warned.first`
    // returns true.
    if (frames.blank_warned.first(app_id)) {
        log::warn(target, "this client's window will be blank",
                  {log::Field::text("app_id", app_id), log::Field::plain("why", refused.message())});
    }
    return 0;
}

// The commit's damage clamped to the buffer, for a texture upload.
std::optional<BufferRect> upload_damage(const ShownRecord* shown, const FrameRecord& record, const BufferShape& shape) {
    // Returns no rectangle unless a copy of the same fourcc was shown last time and this commit
    // carries damage.
    if (shown == nullptr || !shown->copy || shown->fourcc != shape.fourcc || !record.damage) return std::nullopt;
    const auto& d = *record.damage;
    const std::int64_t w = shape.width;
    const std::int64_t h = shape.height;
    // Clamps both corners to the buffer: in a 100×50 buffer, damage at (-10, 40) sized 30×20
    // becomes (0, 40) sized 20×10.
    const std::int64_t x0 = std::clamp<std::int64_t>(d.x, 0, w);
    const std::int64_t y0 = std::clamp<std::int64_t>(d.y, 0, h);
    const std::int64_t x1 = std::clamp<std::int64_t>(clamp32(std::int64_t(d.x) + d.width), 0, w);
    const std::int64_t y1 = std::clamp<std::int64_t>(clamp32(std::int64_t(d.y) + d.height), 0, h);
    return BufferRect{std::int32_t(x0), std::int32_t(y0), std::int32_t(std::max<std::int64_t>(x1 - x0, 0)),
                      std::int32_t(std::max<std::int64_t>(y1 - y0, 0))};
}

PublishOutcome publish_shm_frame(Frames& frames, const std::string& app_id, const FrameRecord& record,
                                 DamageBox damage) {
    ClientBuffer& buffer = *record.buffer;
    // CPU compositing copies into shared memory, and otherwise the renderer uploads into a GPU
    // buffer.
    const bool on_the_cpu = frames.software_compositing;
    std::optional<BufferShape> shape;
    std::vector<std::uint64_t> modifiers;
    bool takes_fences = false;
    if (on_the_cpu) {
        if (!frames.engine->engine.has("velmora_surface_import_shm"))
            return refuse(frames, app_id, {ShmRefused::Kind::EngineTooOld, {}});
        shape = shm_shape(buffer);
        if (!shape) return refuse(frames, app_id, {ShmRefused::Kind::Unreadable, {}});
    } else {
        takes_fences = frames.engine->engine.has("velmora_surface_submit_fenced");
        if (!the_renderer(frames)) return refuse(frames, app_id, {ShmRefused::Kind::NoRenderer, {}});
        if (!frames.shm_gbm) return refuse(frames, app_id, {ShmRefused::Kind::NoGbm, {}});
        shape = shm_shape(buffer);
        if (!shape) return refuse(frames, app_id, {ShmRefused::Kind::Unreadable, {}});
        // Modifiers the renderer can render for this fourcc, used when allocating a new GPU slot.
        modifiers = frames.renderer->render_modifiers(shape->fourcc);
    }

    // Slots whose shape no longer matches are dropped; an idle slot is reused before a new one is
    // made.
    const std::vector<UploadId> stale = frames.uploads.drop_stale(app_id, *shape);
    std::optional<UploadId> id = frames.uploads.take_idle(app_id);
    if (!id) {
        std::optional<ShmRefused> refused;
        if (!on_the_cpu) {
            auto allocated = frames.shm_gbm->allocate(*shape, modifiers);
            if (allocated) {
                id = frames.uploads.add_slot(app_id, std::move(allocated).value(), *shape);
            } else {
                refused = ShmRefused{ShmRefused::Kind::Allocation, allocated.error().message()};
            }
        } else if (!memory_takes(shape->fourcc)) {
            refused = ShmRefused{ShmRefused::Kind::Memory,
                                 MemoryError{MemoryError::Kind::Format, shape->fourcc, {}}.message()};
        } else {
            // Four bytes per pixel, with the size computed in `size_t`.
            auto mapping = Mapping::create("velmora-window", std::size_t(shape->width) * 4 * shape->height);
            if (mapping) {
                (*mapping)->width = shape->width;
                (*mapping)->height = shape->height;
                (*mapping)->fourcc = shape->fourcc;
                id = frames.uploads.add_slot(app_id, std::move(mapping).value(), *shape);
            } else {
                refused = ShmRefused{ShmRefused::Kind::Memory,
                                     MemoryError{MemoryError::Kind::NoMemory, 0, mapping.error().text()}.message()};
            }
        }
        if (refused) {
            // Dropped slots are reported to the engine on the refusal path too.
            they_were_dropped(frames, stale);
            return refuse(frames, app_id, *refused);
        }
    }
    they_were_dropped(frames, stale);

    Slot* slot = frames.uploads.slot_mut(*id);
    check(slot != nullptr, "a slot just taken is there");
    const auto shown = frames.shown.find(app_id);
    const ShownRecord* last = shown == frames.shown.end() ? nullptr : &shown->second;
    FrameContent content;
    OwnedFd fence;
    DmabufRef gpu;
    if (on_the_cpu) {
        auto* mapping = std::get_if<std::unique_ptr<Mapping>>(&slot->upload);
        if (mapping == nullptr) invariant_broken("internal error: entered unreachable code: an engine on the CPU has only memory frames");
        switch (copy_to_memory(buffer, **mapping)) {
            case MemoryCopy::Copied:
                break;
            // A faulted read also marks the client's pool as faulted.
            case MemoryCopy::Faulted:
                buffer.pool_faulted();
                // Each failure path clears `busy` before refusing.
                slot->busy = false;
                return refuse(frames, app_id, {ShmRefused::Kind::Unreadable, {}});
            case MemoryCopy::ShortPool:
                slot->busy = false;
                return refuse(frames, app_id,
                              {ShmRefused::Kind::Memory, MemoryError{MemoryError::Kind::ShortPool, 0, {}}.message()});
        }
        content = c_abi::MemoryFrame{(*mapping)->fd(), (*mapping)->width, (*mapping)->height, (*mapping)->stride(),
                                     (*mapping)->fourcc};
    } else {
        auto* dmabuf = std::get_if<DmabufRef>(&slot->upload);
        if (dmabuf == nullptr) invariant_broken("internal error: entered unreachable code: an engine on the GPU has only GPU buffers");
        gpu = *dmabuf;
        auto copied = copy_to_gpu(*frames.renderer, buffer, *shape, *gpu, upload_damage(last, record, *shape),
                                  frames.textures[app_id], takes_fences);
        if (!copied) {
            slot->busy = false;
            return refuse(frames, app_id, copied.error());
        }
        // The fence from the upload goes with the submission, and may be empty when the engine
        // takes no fences.
        fence = std::move(copied).value();
        content = descriptor_from(*gpu);
    }
    const PublishOutcome outcome =
        submit_to_the_engine(frames, app_id, *id, std::move(content), std::move(fence), record, damage,
                             2 | (PublishOutcome(shape->fourcc) << 32));
    // Only GPU copies are reported to the desk as shown; memory copies are not.
    if (low_byte(outcome) != 0 && gpu) frames.desk->window_shown(app_id, gpu, record.crop, record.transform);
    // A copy that is not shown frees its slot for the next commit, while a queued one keeps the
    // slot busy.
    if (low_byte(outcome) == 0) frames.uploads.set_idle(*id);
    return outcome;
}

}  // namespace

DamageBox damage_box(const ShownRecord* shown, const FrameRecord& record, std::uint32_t buffer_width,
                     std::uint32_t buffer_height) {
    // A default `DamageBox` is returned when there is no earlier shown record, no damage, no shown
    // size or untracked damage, or when the box, crop or buffer size changed.
    if (shown == nullptr || !record.damage || !record.shown_size || !shown->damage_tracked) return {};
    if (shown->box != record.answered_box || shown->crop != record.crop || shown->width != buffer_width ||
        shown->height != buffer_height)
        return {};
    // The crop counts only when both its width and height are non-zero; otherwise the whole buffer
    // is the source.
    const bool cropped = record.crop[2] != 0 && record.crop[3] != 0;
    const std::int64_t sx = cropped ? record.crop[0] : 0;
    const std::int64_t sy = cropped ? record.crop[1] : 0;
    const std::int64_t sw = cropped ? record.crop[2] : buffer_width;
    const std::int64_t sh = cropped ? record.crop[3] : buffer_height;
    const auto [shown_width, shown_height] = *record.shown_size;
    const auto& d = *record.damage;
    // Intersects the damage with the source rectangle, so damage entirely outside it gives the
    // default box.
    std::int64_t left = std::max<std::int64_t>(d.x, sx);
    std::int64_t top = std::max<std::int64_t>(d.y, sy);
    std::int64_t right = std::min<std::int64_t>(clamp32(std::int64_t(d.x) + d.width), sx + sw);
    std::int64_t bottom = std::min<std::int64_t>(clamp32(std::int64_t(d.y) + d.height), sy + sh);
    if (left >= right || top >= bottom) return {};
    // The engine scales the frame: a pixel of margin keeps the edges of the change.
    if (sw != shown_width) {
        left = std::max(left - 1, sx);
        right = std::min(right + 1, sx + sw);
    }
    if (sh != shown_height) {
        top = std::max(top - 1, sy);
        bottom = std::min(bottom + 1, sy + sh);
    }
    // Example: no crop, a 200×100 buffer shown at 100×50, damage (10, 10) sized 20×20. The margin
    // makes the edges 9..31, and a scale of 0.5 gives floor(4.5) = 4 and ceil(15.5) = 16, so the
    // box is (4, 4) sized 12×12.
    const double scale_x = double(shown_width) / double(sw);
    const double scale_y = double(shown_height) / double(sh);
    const std::int32_t x0 = std::max(saturated(std::floor(double(left - sx) * scale_x)), 0);
    const std::int32_t y0 = std::max(saturated(std::floor(double(top - sy) * scale_y)), 0);
    const std::int64_t x1 = std::min<std::int64_t>(saturated(std::ceil(double(right - sx) * scale_x)), shown_width);
    const std::int64_t y1 = std::min<std::int64_t>(saturated(std::ceil(double(bottom - sy) * scale_y)), shown_height);
    return DamageBox{std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(std::max<std::int64_t>(x1 - x0, 0)),
                     std::uint32_t(std::max<std::int64_t>(y1 - y0, 0))};
}

void they_were_dropped(Frames& frames, const std::vector<UploadId>& ids) {
    if (!frames.engine || ids.empty()) return;
    EngineSession& session = *frames.engine;
    for (UploadId id : ids) {
        // Forgets the imports made from each upload; none may still have a frame parked on it.
        Imports::Forgotten forgotten = session.imports.forget(ImportKey(id));
        check(forgotten.parked.empty(), "a freed upload had a frame waiting for its import");
        // Engine-side buffers are destroyed only while the session is joined and the engine
        // exports the destroy symbol.
        if (!session.joined()) continue;
        using Destroy = void(c_abi::Handle*, std::uint32_t, std::uint64_t);
        auto destroy = session.engine.symbol<Destroy>("velmora_buffer_destroy");
        if (!destroy) continue;
        for (const auto& [surface, buffer] : forgotten.buffers) (*destroy.value())(session.engine.handle(), surface, buffer);
    }
}

PublishOutcome publish_frame(Frames& frames, const std::string& app_id, const FrameRecord& record) {
    if (!record.buffer) return 0;
    DmabufRef dmabuf = frames.desk->committed_dmabuf(*record.buffer);
    // A dmabuf is preferred, and the buffer is asked for shm only when there is no dmabuf.
    const auto shm = dmabuf ? std::nullopt : record.buffer->shm();
    if (!dmabuf && !shm) return 0;
    if (!frames.engine) return 0;
    // A negative shm size becomes 0.
    const std::uint32_t width = dmabuf ? dmabuf->width : static_cast<std::uint32_t>(std::max(shm->width, 0));
    const std::uint32_t height = dmabuf ? dmabuf->height : static_cast<std::uint32_t>(std::max(shm->height, 0));
    const auto shown = frames.shown.find(app_id);
    const DamageBox damage =
        damage_box(shown == frames.shown.end() ? nullptr : &shown->second, record, width, height);

    PublishOutcome outcome = 0;
    if (dmabuf) {
        outcome = submit_to_the_engine(frames, app_id, record.buffer, descriptor_from(*dmabuf), OwnedFd(),
                                       record, damage, 1);
        if (low_byte(outcome) != 0) frames.desk->window_shown(app_id, dmabuf, record.crop, record.transform);
    } else {
        outcome = publish_shm_frame(frames, app_id, record, damage);
    }
    // Only frames shown now count as shown here, not queued ones.
    if (low_byte(outcome) == 1 || low_byte(outcome) == 2) frame_shown(frames, app_id);
    return outcome;
}

Published publish_window_frame(Frames& frames, const std::string& app_id, const FrameRecord& record,
                               PublishOutcome& outcome) {
    const Instant began = std::chrono::steady_clock::now();
    outcome = publish_frame(frames, app_id, record);
    const std::uint8_t kind = low_byte(outcome);
    if (kind == 1 || kind == 2) {
        const DmabufRef dmabuf = record.buffer ? frames.desk->committed_dmabuf(*record.buffer) : nullptr;
        const auto shm = record.buffer ? record.buffer->shm() : std::nullopt;
        // Stores what the next commit's damage is compared against; the fourcc is 0 for a client
        // dmabuf, since tag 1 has no upper bits.
        frames.shown.insert_or_assign(
            app_id, ShownRecord{.copy = kind == 2,
                                .fourcc = static_cast<std::uint32_t>(outcome >> 32),
                                .box = record.answered_box,
                                .crop = record.crop,
                                .width = dmabuf ? dmabuf->width : std::uint32_t(shm ? shm->width : 0),
                                .height = dmabuf ? dmabuf->height : std::uint32_t(shm ? shm->height : 0),
                                .damage_tracked = record.damage.has_value()});
        latency_commit(frames, app_id, began);
        const auto frame = frames.engine ? frames.engine->frame_of(app_id) : std::nullopt;
        // Without an engine frame number, nothing can be waited on, so the callbacks are answered
        // at once.
        if (!frame) return Published{Published::Nothing{}};
        return Published{Published::Framed{app_id, *frame}};
    }
    // A frame not shown now drops the record, so the next commit is not limited to its damage.
    frames.shown.erase(app_id);
    if (kind >= 3) return Published{Published::Waiting{app_id}};
    return Published{Published::Nothing{}};
}

void wait_for_the_frame(Frames& frames, const Published& published, CallbackList callbacks, FeedbackList feedbacks) {
    const Instant now = std::chrono::steady_clock::now();
    Unreported displaced;
    // When the engine does not report frames, or nothing was published, everything is answered
    // right away.
    if (!frames.engine_reports_frames() || std::holds_alternative<Published::Nothing>(published.what)) {
        displaced = Unreported{std::move(callbacks), std::move(feedbacks)};
    } else if (const auto* waiting = std::get_if<Published::Waiting>(&published.what)) {
        // A queued frame becomes the app's held frame, and the held frame it replaces is answered.
        displaced = frames.frame_callbacks.replace_held(waiting->app_id,
                                                        HeldFrame{std::move(callbacks), std::move(feedbacks), now});
    } else {
        const auto& framed = std::get<Published::Framed>(published.what);
        // A shown frame waits on its engine frame number, and the app's previous held frame is
        // answered.
        displaced = frames.frame_callbacks.wait(framed.app_id, framed.frame, std::move(callbacks), std::move(feedbacks),
                                                now);
    }
    displaced.answer(frames.time_ms());
    // Arms the deadline timer if anything now waits and none runs.
    watch_the_frame_deadline(frames);
}

PublishOutcome hand_over_the_commit(Frames& frames, const std::string& app_id, const FrameRecord& record,
                                    CallbackList callbacks, FeedbackList feedbacks) {
    // Hidden windows keep their callbacks here; only those passed back go on to be filed or
    // answered.
    callbacks = hold_callbacks(frames, app_id, std::move(callbacks));
    PublishOutcome outcome = 0;
    const Published published = publish_window_frame(frames, app_id, record, outcome);
    wait_for_the_frame(frames, published, std::move(callbacks), std::move(feedbacks));
    return outcome;
}

}  // namespace velmora::compositor

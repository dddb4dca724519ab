/*
 * Presents a window's frame again with a new placement when only its mapping changed and no buffer
 * was attached. A frame still waiting for the engine or parked for import gets its placement
 * updated in place, and nothing is published. Otherwise the engine's held current buffer is shown
 * again, unless its placement equals the last one. The presentation tracking and the desk are then
 * told, and the frame number is returned as Framed.
 */
#include "velmora/compositor/windows/reshowing.hpp"

#include <chrono>

#include "velmora/invariant.hpp"

namespace velmora::compositor {

namespace {

using surface_commit::Published;

// The width and height of a frame the engine has: the client's dmabuf or an upload slot.
std::optional<std::pair<std::uint32_t, std::uint32_t>> size_of(Frames& frames, const Submitted& submitted) {
    if (const auto* buffer = std::get_if<BufferRef>(&submitted)) {
        // A null buffer reference, or a buffer the desk has no dmabuf for, yields no size.
        const DmabufRef dmabuf = *buffer ? frames.desk->committed_dmabuf(**buffer) : nullptr;
        if (!dmabuf) return std::nullopt;
        return std::pair(dmabuf->width, dmabuf->height);
    }
    const Slot* slot = frames.uploads.slot_mut(std::get<UploadId>(submitted));
    // A missing upload slot yields no size.
    if (slot == nullptr) return std::nullopt;
    return std::pair(slot->shape.width, slot->shape.height);
}

// The known flag reports whether the frame's size was found; when it is false, the default
// placement returned must not be used. The box comes from the answer's number, while crop and
// transform come from sampling the buffer size through the mapping and the answered box.
Placement placed(Frames& frames, const Submitted& submitted, const surface_commit::Mapping& mapping,
                 const surface_commit::Answer& answer, bool& known) {
    const auto size = size_of(frames, submitted);
    known = size.has_value();
    if (!size) return {};
    const surface_commit::Sample sample = surface_commit::sampled(mapping, size->first, size->second, answer.box);
    return Placement{.box = answer.number, .crop = sample.crop(), .transform = sample.transform};
}

}  // namespace

Published show_again(Frames& frames, const std::string& app_id, const surface_commit::Mapping& mapping,
                     const surface_commit::Answer& answer) {
    // Without an engine session, or without an engine surface for the app, there is nothing to
    // show again.
    if (!frames.engine) return Published{Published::Nothing{}};
    EngineSession& session = *frames.engine;
    // Read before show changes it, then passed to the presentation tracking.
    const std::optional<std::uint64_t> frame_before = session.frame_of(app_id);
    const Instant now = std::chrono::steady_clock::now();
    const auto surface = session.surfaces.by_app.find(app_id);
    if (surface == session.surfaces.by_app.end()) return Published{Published::Nothing{}};

    // A frame still on its way to the engine takes the new crop along.
    bool known = false;
    if (auto waiting = session.waiting.frames.find(surface->second); waiting != session.waiting.frames.end()) {
        const Placement placement = placed(frames, waiting->second.submitted, mapping, answer, known);
        if (known) waiting->second.placement = placement;
        return Published{Published::Nothing{}};
    }
    if (auto parked = session.imports.parked.find(surface->second); parked != session.imports.parked.end()) {
        const Placement placement = placed(frames, parked->second.second.submitted, mapping, answer, known);
        if (known) parked->second.second.placement = placement;
        return Published{Published::Nothing{}};
    }

    auto current = session.held_buffers.current(surface->second);
    if (!current) return Published{Published::Nothing{}};
    const Placement placement = placed(frames, current->second, mapping, answer, known);
    // Unlike waiting and parked frames, a held buffer of unknown size fails the check here.
    check(known, "the engine holds what it shows");
    // Skips republishing when the placement equals the last one shown for this app, for example
    // when a commit sets the same mapping again.
    if (auto last = session.last_placements.find(app_id);
        last != session.last_placements.end() && last->second == placement)
        return Published{Published::Nothing{}};

    // Copied because the held submission is moved into show but is still needed to tell the desk.
    const Submitted shown = current->second;
    const std::uint64_t number =
        session.show(app_id, surface->second, current->first, placement, std::move(current->second), OwnedFd(),
                     DamageBox{}, now);
    frames.presentations.committed(app_id, answer.number, frame_before);
    frames.shown.erase(app_id);
    // The desk hears of the shown window for a client dmabuf, or for an upload that holds a
    // dmabuf.
    if (const auto* buffer = std::get_if<BufferRef>(&shown); buffer != nullptr && *buffer) {
        if (DmabufRef dmabuf = frames.desk->committed_dmabuf(**buffer))
            frames.desk->window_shown(app_id, dmabuf, placement.crop, placement.transform);
    } else if (const Upload* upload = frames.uploads.get(std::get<UploadId>(shown)); upload != nullptr) {
        if (const auto* gpu = std::get_if<DmabufRef>(upload))
            frames.desk->window_shown(app_id, *gpu, placement.crop, placement.transform);
    }
    return Published{Published::Framed{app_id, number}};
}

}  // namespace velmora::compositor

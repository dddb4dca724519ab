/*
 * Handles each surface commit for windows, popups and the chrome toplevel. A commit takes the
 * attached buffer, damage, frame callbacks and feedbacks out of the surface state, tells the
 * desktop model about limits, anchor and size, and hands shm buffers to the frame path. The buffer
 * is released at once unless the engine keeps it. Callbacks are answered immediately whenever no
 * new client buffer is handed on.
 */
#include "velmora/compositor/windows.hpp"

#include <algorithm>
#include <utility>

#include "velmora/compositor/frame_publishing.hpp"
#include "velmora/log.hpp"

// The commit path of the windows: a surface's state became current, and what it means for
// the desktop model, the engine and the client's frame callbacks follows from its role.
namespace velmora::compositor {

namespace {

constexpr const char* windows_target = "velmora_compositor::windows";
constexpr const char* commit_target = "velmora_compositor::surface_commit";

// The engine keeps the client's own buffer (code 1), or a pending import does (3 and above
// with bit 8); every other outcome leaves the buffer free at once.
bool the_engine_keeps(PublishOutcome outcome) {
    const std::uint8_t code = low_byte(outcome);
    return code == 1 || (code >= 3 && (outcome & 0x100) != 0);
}

}  // namespace

// Only a buffer that buffers_ still tracks is reported to the frame side.
void Windows::buffer_destroyed(wayland::Buffer& buffer) {
    const BufferRef gone = buffers_.forget(buffer.resource());
    if (gone) a_buffer_was_destroyed(frames_, *gone);
}

// Limits are sent only when they differ from those last told for this id, and min and max go out
// in one batch.
void Windows::tell_the_limits(const std::string& id, const wayland::SurfaceState& state) {
    const std::array<std::int32_t, 4> limits{state.min_size.width, state.min_size.height, state.max_size.width,
                                             state.max_size.height};
    const auto told = limits_told_.find(id);
    if (told != limits_told_.end() && told->second == limits) return;
    limits_told_.insert_or_assign(id, limits);
    tell(with_host([&](Model& model) {
        Messages messages = model.app_min_size(id, limits[0], limits[1]);
        for (auto& message : model.app_max_size(id, limits[2], limits[3])) messages.push_back(std::move(message));
        return messages;
    }));
}

void Windows::tell_the_size(const std::string& id, wayland::Toplevel& toplevel, std::pair<double, double> size) {
    // The first size after a window enters undrawn_ announces it as mapped instead of resized;
    // having a parent marks it as a dialog.
    if (undrawn_.erase(id) != 0) {
        const host::Mapped mapped{.size = {size.first, size.second},
                                  .dialog = toplevel.parent() != nullptr,
                                  .client_frame = false};
        log::debug(windows_target, "toplevel drew -> app_appeared", {log::Field::text("app_id", id)});
        tell(with_host([&](Model& model) { return model.app_mapped(id, mapped); }));
        return;
    }
    Messages resized = with_host([&](Model& model) { return model.app_resized(id, size.first, size.second); });
    if (!resized.empty())
        log::debug(windows_target, "toplevel resized -> app_resized", {log::Field::text("app_id", id)});
    tell(std::move(resized));
}

void Windows::committed(wayland::Surface& surface) {
    // A popup is announced once it commits a real buffer and is not yet tracked as a window.
    if (surface.role() == "xdg_popup" && !windows_.contains(&surface) && surface.popup() != nullptr &&
        surface.current().buffer && *surface.current().buffer)
        announce_a_popup(surface, *surface.popup());

    if (chrome_toplevel_ != nullptr && &chrome_toplevel_->surface() == &surface) {
        the_chrome_committed(*chrome_toplevel_);
        return;
    }
    const auto found = windows_.find(&surface);
    if (found == windows_.end()) return;
    // The entry is copied, so it stays valid if the handlers below change windows_.
    const WindowEntry entry = found->second;
    wayland::Toplevel* toplevel = entry.role == Role::Toplevel ? surface.toplevel() : nullptr;
    if (entry.role == Role::Toplevel)
        check(toplevel != nullptr, "a toplevel window's surface keeps its toplevel until it goes");
    // The initial configure goes out on the first commit that lacks one.
    if (toplevel != nullptr && !toplevel->initial_configure_sent()) toplevel->send_configure();

    wayland::SurfaceState& state = surface.current();
    tell_the_limits(entry.id, state);
    if (toplevel != nullptr) tell(with_host([&](Model& model) { return model.app_anchored(entry.id, state.anchor); }));

    // What the commit hands on is taken out; the rest stays in effect.
    std::optional<wayland::BufferRef> attached = std::exchange(state.buffer, std::nullopt);
    const std::optional<BufferRect> damage = surface_commit::damage_rect(state);
    state.damage.clear();
    state.buffer_damage.clear();
    CallbackList callbacks = frame_callbacks_of(std::exchange(state.frame_callbacks, {}));
    FeedbackList feedbacks = feedbacks_of(std::exchange(state.feedbacks, {}));
    const surface_commit::Mapping mapping = surface_commit::Mapping::of(state);

    std::optional<std::pair<std::uint32_t, std::uint32_t>> buffer_size;
    BufferRef client;
    // Attaching a null buffer counts as attached but not new.
    const bool new_buffer = attached && attached->get() != nullptr;
    if (attached) {
        const wayland::Buffer* buffer = attached->get();
        const wayland::ShmBuffer* shm = buffer != nullptr ? buffer->as_shm() : nullptr;
        // Only shm buffers record a size and a client reference; any other buffer clears the
        // remembered size.
        if (shm != nullptr) {
            buffer_size = {std::uint32_t(std::max(shm->size().width, 0)), std::uint32_t(std::max(shm->size().height, 0))};
            last_buffers_.insert_or_assign(entry.id,
                                           surface_commit::LastBuffer{mapping, buffer_size->first, buffer_size->second});
            client = buffers_.of(*attached);
        } else {
            last_buffers_.erase(entry.id);
        }
    } else if (auto last = last_buffers_.find(entry.id); last != last_buffers_.end() && !(last->second.mapping == mapping)) {
        last->second.mapping = mapping;
        buffer_size = {last->second.width, last->second.height};
    }

    if (toplevel != nullptr && (new_buffer || (buffer_size && !attached))) {
        std::optional<std::pair<double, double>> size;
        // A window geometry takes precedence over the size derived from the buffer.
        if (mapping.geometry) {
            size = {double(mapping.geometry->width), double(mapping.geometry->height)};
        } else if (buffer_size) {
            const auto [w, h] = surface_commit::surface_size(mapping, buffer_size->first, buffer_size->second);
            size = {double(w), double(h)};
        }
        if (size) tell_the_size(entry.id, *toplevel, *size);
    }

    // A null attach, a non-shm buffer or no attach at all leaves client empty, so callbacks are
    // answered now.
    if (!client) {
        // Nothing new to show: the callbacks are not held back for a frame.
        Unreported now{std::move(callbacks), std::move(feedbacks)};
        now.answer(frames_.time_ms());
        return;
    }

    // buffer_size is set whenever client is, since both come from the same shm branch.
    const surface_commit::Sample sample = surface_commit::sampled(mapping, buffer_size->first, buffer_size->second);
    // Damage and shown size are passed only for an untransformed buffer without viewport, where
    // buffer and surface coordinates agree.
    const bool plain = state.buffer_transform == 0 && !state.viewport_source && !state.viewport_destination;
    FrameRecord record{.answered_box = 0,
                       .buffer = client,
                       .crop = sample.crop(),
                       .transform = sample.transform,
                       .damage = plain ? damage : std::nullopt,
                       .shown_size = std::nullopt};
    if (plain) {
        const bool cropped = sample.width != 0 && sample.height != 0;
        // A zero-sized crop falls back to the full buffer size.
        record.shown_size = cropped ? std::pair(sample.width, sample.height) : *buffer_size;
    }
    const PublishOutcome outcome =
        hand_over_the_commit(frames_, entry.id, record, std::move(callbacks), std::move(feedbacks));
    // When the engine does not keep the buffer, it is released here so the client can reuse it.
    if (!the_engine_keeps(outcome)) {
        client->release();
        log::trace(commit_target, "buffer released", {log::Field::text("committer", entry.id)});
    }
}

// The chrome's content never goes through the frame path: its buffer is released, its damage
// dropped and its callbacks answered on every commit.
void Windows::the_chrome_committed(wayland::Toplevel& chrome) {
    if (!chrome.initial_configure_sent()) chrome.send_configure();
    // The chrome's frames reach the page through the engine's own drawing: its buffer is free
    // again at once and its callbacks are answered.
    wayland::SurfaceState& state = chrome.surface().current();
    if (auto attached = std::exchange(state.buffer, std::nullopt); attached) attached->release();
    state.damage.clear();
    state.buffer_damage.clear();
    Unreported now{frame_callbacks_of(std::exchange(state.frame_callbacks, {})),
                   feedbacks_of(std::exchange(state.feedbacks, {}))};
    now.answer(frames_.time_ms());
}

}  // namespace velmora::compositor

/*
 * On each commit, popups and bubbles are updated first, then the chrome's toplevel, surfaces
 * outside the window table and known windows take separate paths. For a known window, the host
 * hears its size limits, and for a toplevel also its anchor and configure answer. The buffer,
 * damage, callbacks and feedbacks are taken out of the current state, and the host is told of a
 * first draw or resize. Then a new buffer is published, the last one is shown again under a
 * changed mapping, or nothing is published, and the callbacks wait on that result. Held move
 * messages are sent, stamped with frame numbers, after any commit that is not synchronized.
 */
#include <algorithm>
#include <utility>

#include "velmora/compositor/engine/client_buffers.hpp"
#include "velmora/compositor/engine/frame_pacing.hpp"
#include "velmora/compositor/engine/publish_step.hpp"
#include "velmora/compositor/engine/surface_commit.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/anchors.hpp"
#include "velmora/compositor/windows/held_moves.hpp"
#include "velmora/compositor/windows/reshowing.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/log.hpp"

// The commit path of the windows: a surface's state became current, and what it means for
// the desktop model, the engine and the client's frame callbacks follows from its role.
namespace velmora::compositor {

namespace {

constexpr const char* window_commits_windows_target = "velmora_compositor::windows";

}  // namespace

void Windows::committed(wayland::Surface& surface) {
    apply_the_commit(surface);
    // A synchronized commit leaves the held moves pending until a later unsynchronized commit
    // flushes them.
    if (!surface.synchronized()) flush_the_held_moves();
}

void Windows::flush_the_held_moves() {
    // Both lists are taken out, so each move and each frame number is sent once.
    std::vector<protocol::HostMessage> held = std::exchange(frames_.held_moves, {});
    const std::vector<protocol::AppFrame> numbered = std::exchange(frames_.app_frames, {});
    for (protocol::HostMessage& message : stamped_moves(std::move(held), numbered)) hub_->tell(std::move(message));
}

void Windows::buffer_destroyed(wayland::Buffer& buffer) {
    // Only buffers the client buffer table knew about are reported to the frame tracking.
    const BufferRef gone = buffers_->forget(buffer.resource());
    if (gone) a_buffer_was_destroyed(frames_, *gone);
}

bool Windows::dmabuf_imported(const wayland::DmabufAttributes& dmabuf) {
    check(frames_.renderer != nullptr, "the dmabuf global is only advertised alongside a renderer");
    return renderer_takes(*frames_.renderer, dmabuf);
}

// Sends min and max sizes only when one of the four values differs from what was last told for
// this id, so committing the same limits twice sends messages once.
void Windows::tell_the_limits(const std::string& id, const wayland::SurfaceState& state) {
    const std::array<std::int32_t, 4> limits{state.min_size.width, state.min_size.height, state.max_size.width,
                                             state.max_size.height};
    const auto told = limits_told_.find(id);
    if (told != limits_told_.end() && told->second == limits) return;
    limits_told_.insert_or_assign(id, limits);
    // Min and max messages come from one host update and are sent together.
    tell(with_host([&](Model& model) {
        Messages messages = model.app_min_size(id, limits[0], limits[1]);
        for (auto& message : model.app_max_size(id, limits[2], limits[3])) messages.push_back(std::move(message));
        return messages;
    }));
}

void Windows::tell_the_size(const std::string& id, wayland::Toplevel& toplevel, std::pair<double, double> size) {
    // A nonzero erase marks the first size after mapping, which announces the window with its
    // dialog and client-frame flags instead of reporting a resize.
    if (undrawn_.erase(id) != 0) {
        frames_.presentations.appeared(id);
        const host::Mapped mapped{.size = {size.first, size.second},
                                  .dialog = toplevel.parent() != nullptr,
                                  .client_frame = decorations_.asks_to_draw_its_frame(toplevel.surface())};
        log::debug(window_commits_windows_target, "toplevel drew -> app_appeared", {log::Field::text("app_id", id)});
        tell(with_host([&](Model& model) { return model.app_mapped(id, mapped); }));
        return;
    }
    // Later sizes go through app_resized, and only a non-empty result is logged.
    Messages resized = with_host([&](Model& model) { return model.app_resized(id, size.first, size.second); });
    if (!resized.empty())
        log::debug(window_commits_windows_target, "toplevel resized -> app_resized", {log::Field::text("app_id", id)});
    tell(std::move(resized));
}

// Builds the answer from the configure answer for this window: its number, plus the answered size
// as the box when there is one.
surface_commit::Answer Windows::answer_of(const wayland::Surface& surface, const WindowEntry& entry) {
    const configure_answers::AnsweredBox answered = answered_box(surface, entry.id, entry.role);
    surface_commit::Answer answer{.number = answered.number, .box = std::nullopt};
    if (answered.size) answer.box = std::pair(answered.size->width, answered.size->height);
    return answer;
}

std::optional<std::string> Windows::owner_window_of(const wayland::Surface& surface) const {
    const wayland::Surface* at = &surface;
    // Up through bubbles to their parents, and from a popup to the window under its menus;
    // a chain that ends anywhere else has no owner.
    for (int depth = 0; at != nullptr && depth < 64; ++depth) {
        const auto found = windows_.find(at);
        if (found != windows_.end() && found->second.role == Role::Toplevel) return found->second.id;
        if (found != windows_.end() && found->second.role == Role::Bubble) {
            const auto& bubbles = popups_.bubbles();
            const auto bubble = std::find_if(bubbles.begin(), bubbles.end(),
                                             [&](const Bubble& entry) { return entry.surface == at; });
            at = bubble == bubbles.end() ? nullptr : bubble->parent;
            continue;
        }
        // Any other surface resolves in one step through its menu chain, and a bottom surface that
        // is not a toplevel gives no owner.
        const wayland::Surface& under = popups::window_under_menus(*at);
        const auto window = windows_.find(&under);
        if (window == windows_.end() || window->second.role != Role::Toplevel) return std::nullopt;
        return window->second.id;
    }
    return std::nullopt;
}

void Windows::apply_the_commit(wayland::Surface& surface) {
    // Popups are handled first, so a popup announced on this commit is already in the window table
    // for the lookup below.
    popups_.popup_step(surface);
    popups_.place_the_bubbles(surface);

    // The chrome's own toplevel skips the window path entirely.
    if (chrome_toplevel_ != nullptr && &chrome_toplevel_->surface() == &surface) {
        the_chrome_committed(*chrome_toplevel_);
        return;
    }
    const auto found = windows_.find(&surface);
    if (found == windows_.end()) {
        nowhere_on_the_page(surface);
        return;
    }
    const WindowEntry entry = found->second;
    wayland::Toplevel* toplevel = entry.role == Role::Toplevel ? surface.toplevel() : nullptr;
    if (entry.role == Role::Toplevel)
        check(toplevel != nullptr, "a toplevel window's surface keeps its toplevel until it goes");
    // A toplevel that commits before its first configure is sent one now.
    if (toplevel != nullptr && !toplevel->initial_configure_sent()) toplevel->send_configure();

    wayland::SurfaceState& state = surface.current();
    tell_the_limits(entry.id, state);
    if (toplevel != nullptr) anchors::tell_the_anchor(*hub_, entry.id, state.anchor);
    if (toplevel != nullptr) answer_the_configure(entry.id, *toplevel);

    // What the commit hands on is taken out; the rest stays in effect.
    std::optional<wayland::BufferRef> attached = std::exchange(state.buffer, std::nullopt);
    // Damage is read before it is cleared, while the mapping is read from state that stays in
    // effect.
    const std::optional<BufferRect> damage = surface_commit::damage_rect(state);
    state.damage.clear();
    state.buffer_damage.clear();
    CallbackList callbacks = frame_callbacks_of(std::exchange(state.frame_callbacks, {}));
    FeedbackList feedbacks = feedbacks_of(std::exchange(state.feedbacks, {}));
    const surface_commit::Mapping mapping = surface_commit::Mapping::of(state);

    std::optional<std::pair<std::uint32_t, std::uint32_t>> buffer_size;
    // Attaching a null buffer counts as attached but not new: it drops the stored last buffer,
    // clears what was shown and publishes nothing.
    const bool new_buffer = attached && attached->get() != nullptr;
    // A theme turnover waits for the visible windows' new frames.
    if (new_buffer) state_.a_window_repainted(entry.id);
    bool remap = false;
    if (attached) {
        buffer_size = surface_commit::usable_size(attached->get());
        // The last usable buffer's size and mapping are kept, so a later commit that changes only
        // the mapping can show that buffer again.
        if (buffer_size) {
            last_buffers_->insert_or_assign(entry.id,
                                           surface_commit::LastBuffer{mapping, buffer_size->first, buffer_size->second});
        } else {
            last_buffers_->erase(entry.id);
        }
    } else if (auto last = last_buffers_->find(entry.id); last != last_buffers_->end() && !(last->second.mapping == mapping)) {
        last->second.mapping = mapping;
        buffer_size = {last->second.width, last->second.height};
        remap = true;
    }

    if (toplevel != nullptr && (new_buffer || remap)) {
        std::optional<std::pair<double, double>> size;
        // Window geometry set by the client takes precedence over the buffer's mapped size.
        if (mapping.geometry) {
            size = {double(mapping.geometry->width), double(mapping.geometry->height)};
        } else if (buffer_size) {
            const auto [w, h] = surface_commit::surface_size(mapping, buffer_size->first, buffer_size->second);
            size = {double(w), double(h)};
        }
        if (size) tell_the_size(entry.id, *toplevel, *size);
    }

    // The frame: callbacks of a hidden window are held, a lost frame is told to the damage
    // tracking, a remap shows the last buffer again, a new buffer is published.
    if (const auto owner = owner_window_of(surface)) callbacks = hold_callbacks(frames_, *owner, std::move(callbacks));
    // Damage, or an attach without a new buffer, drops what was recorded as shown for the window.
    if (!new_buffer && (damage || attached)) frames_.shown.erase(entry.id);
    surface_commit::Published published{surface_commit::Published::Nothing{}};
    // Remap and a new buffer never both hold, since remap requires that nothing was attached.
    if (remap) {
        published = show_again(frames_, entry.id, mapping, answer_of(surface, entry));
    } else if (new_buffer) {
        const WindowFrame frame{.buffer = buffers_->of(*attached),
                                .buffer_size = buffer_size,
                                .mapping = mapping,
                                .damage = damage,
                                .answer = answer_of(surface, entry)};
        published = publish(frames_, *hub_, entry.id, frame);
    }
    // Callbacks and feedbacks are always handed on, even when nothing was published.
    wait_for_the_frame(frames_, published, std::move(callbacks), std::move(feedbacks));
}

void Windows::nowhere_on_the_page(wayland::Surface& surface) {
    // A cursor, a subsurface shown as no bubble, one of the chrome's own: nothing waits for
    // its frame, so its buffer is free at once and its callbacks are answered.
    wayland::SurfaceState& state = surface.current();
    if (auto attached = std::exchange(state.buffer, std::nullopt); attached && *attached) attached->release();
    state.damage.clear();
    state.buffer_damage.clear();
    Unreported now{frame_callbacks_of(std::exchange(state.frame_callbacks, {})),
                   feedbacks_of(std::exchange(state.feedbacks, {}))};
    // Answered at once with the current frame time.
    now.answer(frames_.time_ms());
}

void Windows::the_chrome_committed(wayland::Toplevel& chrome) {
    if (!chrome.initial_configure_sent()) chrome.send_configure();
    // The chrome's frames reach the page through the engine's own drawing: its buffer is free
    // again at once and its callbacks are answered.
    wayland::SurfaceState& state = chrome.surface().current();
    // A new non-null chrome buffer goes to publish_chrome_frame with its scale and viewport
    // destination; a null attach is simply dropped.
    if (auto attached = std::exchange(state.buffer, std::nullopt); attached && attached->get() != nullptr)
        publish_chrome_frame(frames_, *hub_, std::move(*attached), state.buffer_scale, state.viewport_destination);
    state.damage.clear();
    state.buffer_damage.clear();
    Unreported now{frame_callbacks_of(std::exchange(state.frame_callbacks, {})),
                   feedbacks_of(std::exchange(state.feedbacks, {}))};
    now.answer(frames_.time_ms());
}

}  // namespace velmora::compositor

/*
 * Tracks the app toplevels and popups that clients make through the shell handler, keyed by
 * surface address, and mirrors their life into the host model behind the hub. The chrome client's
 * own toplevel is kept apart: it is sized to the screen, given focus, and its buffers are freed at
 * once. Each commit updates the limits, the anchor and the configure answers, derives the window
 * size from the geometry or the buffer, and hands a new shm buffer with its frame callbacks to the
 * frame engine. The buffer is released unless the engine keeps it. window_went drops the
 * per-window state kept by id. WindowsDesk routes engine configures back here while a Windows is
 * served to it.
 */
#include "velmora/compositor/windows.hpp"

#include <wayland-server-core.h>

#include <algorithm>
#include <utility>

#include "velmora/compositor/activation.hpp"
#include "velmora/compositor/anchors.hpp"
#include "velmora/compositor/compositor_state.hpp"
#include "velmora/compositor/frame_publishing.hpp"
#include "velmora/compositor/xdg_foreign.hpp"
#include "velmora/log.hpp"
#include "velmora/text.hpp"
#include "velmora/wayland/shortcuts_inhibit.hpp"

namespace velmora::compositor {

namespace {

// Log targets that name the channel each message is filed under.
constexpr const char* windows_target = "velmora_compositor::windows";
constexpr const char* commit_target = "velmora_compositor::surface_commit";
constexpr const char* shell_target = "velmora_compositor::xdg_shell";

// Copies the identity fields as read. The sandbox triple is set only when one was read; otherwise
// owner.sandbox keeps its default.
protocol::Owner owner_of(const wayland::Owner& read) {
    protocol::Owner owner{.pid = read.pid, .uid = read.uid, .gid = read.gid, .pidfd_inode = read.pidfd_inode};
    if (read.sandbox)
        owner.sandbox = protocol::Sandbox{read.sandbox->engine, read.sandbox->app_id, read.sandbox->instance_id};
    return owner;
}

// The engine keeps the client's own buffer (code 1), or a pending import does (3 and above
// with bit 8); every other outcome leaves the buffer free at once.
bool the_engine_keeps(PublishOutcome outcome) {
    // Only the low byte is the outcome code, and higher bits such as 0x100 are flags. So code 3
    // with 0x100 set keeps the buffer, while code 3 without it, or code 2, frees it.
    const std::uint8_t code = low_byte(outcome);
    return code == 1 || (code >= 3 && (outcome & 0x100) != 0);
}

}  // namespace

Windows::Windows(VelmoraCompositor& state)
    : state_(state),
      display_(state.display),
      hub_(state.hub),
      frames_(*state.frames),
      popups_(state, windows_, [this](const wayland::Surface& surface) { window_went(surface); }) {
    // Lets the popups place themselves against their window's bounds.
    popups_.bounds_of = [this](const wayland::Surface& surface) { return bounds_of(surface); };
    // From here on the display calls new_toplevel, committed and the other handlers on this
    // object. The destructor undoes it.
    wayland::set_shell_handler(display_, this);
    // Only a WindowsDesk forwards engine configures to Windows; any other desk is left as it is.
    if (auto* desk = dynamic_cast<WindowsDesk*>(frames_.desk.get())) desk->serve_windows(this);
}

// Unhooks the desk and the display so neither calls into a Windows that is gone.
Windows::~Windows() {
    if (auto* desk = dynamic_cast<WindowsDesk*>(frames_.desk.get())) desk->serve_windows(nullptr);
    wayland::set_shell_handler(display_, nullptr);
}

// Runs call under host.with and returns its messages. Callers pass them to tell afterwards, once
// the host call has returned.
Messages Windows::with_host(const std::function<Messages(Model&)>& call) {
    return hub_->host.with([&](Model& model) { return call(model); });
}

void Windows::tell(Messages messages) {
    for (protocol::HostMessage& message : messages) hub_->tell(std::move(message));
}

// Both toplevels and popups live in windows_, so this answers for either.
std::optional<std::string> Windows::id_of(const wayland::Surface& surface) const {
    const auto found = windows_.find(&surface);
    if (found == windows_.end()) return std::nullopt;
    return found->second.id;
}

// Linear scan that returns the first match or nullptr. The cast only strips the const of the map
// key.
wayland::Surface* Windows::surface_for(std::string_view id) const {
    for (const auto& [surface, entry] : windows_)
        if (entry.id == id) return const_cast<wayland::Surface*>(surface);
    return nullptr;
}

void Windows::new_toplevel(wayland::Toplevel& toplevel) {
    // May be null when the display has no state for the surface's client.
    const wayland::ClientState* client = display_.client_state(toplevel.surface().client());
    if (client != nullptr && client->chrome) {
        log::debug(shell_target, "the chrome mapped its toplevel -> compositing it over the apps");
        enter_every_output(toplevel.surface());
        // The size goes out with the initial configure that answers the chrome's first commit.
        toplevel.pending().size = wayland::Size{state_.screens.size.width, state_.screens.size.height};
        // committed and toplevel_destroyed test this pointer before anything else, so the chrome
        // never enters windows_.
        chrome_toplevel_ = &toplevel;
        if (seat_hooks.focus_chrome) seat_hooks.focus_chrome();
        return;
    }
    // Every app toplevel must come from a client whose owner was read when it arrived; anything
    // else counts as a broken invariant.
    if (client == nullptr || !client->owner) invariant_broken("an app's client is alive and was read on arrival");
    const protocol::Owner owner = owner_of(*client->owner);
    // The host model assigns the id from the owner. It is called directly because it returns a
    // string, not messages.
    const std::string id = hub_->host.with([&](Model& model) { return model.app_created(owner); });
    // insert_or_assign replaces an entry left under a reused surface address.
    windows_.insert_or_assign(&toplevel.surface(), WindowEntry{id, Role::Toplevel});
    toplevels_.emplace_back(id, &toplevel);
    // Stays undrawn until its first sized commit, when tell_the_size reports app_mapped instead of
    // app_resized.
    undrawn_.insert(id);
    log::debug(shell_target, "toplevel created -> Host::app_created", {log::Field::text("app_id", id)});
    enter_every_output(toplevel.surface());
    // A title or app id set before the toplevel reached us is told now.
    if (toplevel.title()) title_changed(toplevel);
    if (toplevel.app_id()) app_id_changed(toplevel);
    state_.the_running_apps_changed();
    if (windows_changed) windows_changed("a window appeared under an inhibitor");
    // An inhibitor made before the surface became a window is told now.
    if (seat_hooks.inhibits_shortcuts && wayland::shortcuts_inhibited(toplevel.surface().resource()))
        seat_hooks.inhibits_shortcuts(toplevel.surface().resource(), true);
}

void Windows::title_changed(wayland::Toplevel& toplevel) {
    // Surfaces that are not registered windows, such as the chrome's, are ignored.
    const auto id = id_of(toplevel.surface());
    if (!id) return;
    tell(with_host([&](Model& model) { return model.app_titled(*id, toplevel.title()); }));
}

void Windows::app_id_changed(wayland::Toplevel& toplevel) {
    const auto id = id_of(toplevel.surface());
    if (!id) return;
    // A cleared app id is told as an empty string.
    tell(with_host([&](Model& model) { return model.app_desktop_id(*id, toplevel.app_id().value_or("")); }));
    state_.the_running_apps_changed();
}

void Windows::parent_changed(wayland::Toplevel& toplevel) {
    const auto id = id_of(toplevel.surface());
    if (!id) return;
    std::optional<std::string> parent;
    // The parent stays empty when there is none or when it is not a known window.
    if (wayland::Toplevel* above = toplevel.parent(); above != nullptr) parent = id_of(above->surface());
    tell(with_host([&](Model& model) { return model.app_transient_for(*id, parent); }));
}

void Windows::maximize_requested(wayland::Toplevel& toplevel) {
    pass_on_a_window_request(toplevel, protocol::WindowRequest::Maximize{}, "Maximize");
}

void Windows::unmaximize_requested(wayland::Toplevel& toplevel) {
    pass_on_a_window_request(toplevel, protocol::WindowRequest::Unmaximize{}, "Unmaximize");
}

void Windows::fullscreen_requested(wayland::Toplevel& toplevel, wl_resource* output) {
    // The display the client named, while its output is still advertised.
    std::optional<std::string> display;
    // Keeps the last output that matches. display stays empty if the client named no output, or
    // one no longer bound.
    for (const LiveOutput& live : state_.outputs) {
        if (live.output.bound_by(output)) display = live.output.description().name;
    }
    // This string is only used for the log.
    const std::string told =
        display ? "Fullscreen { display: Some(" + text::quoted(*display) + ") }" : "Fullscreen { display: None }";
    pass_on_a_window_request(toplevel, protocol::WindowRequest::Fullscreen{display}, told);
}

void Windows::unfullscreen_requested(wayland::Toplevel& toplevel) {
    pass_on_a_window_request(toplevel, protocol::WindowRequest::Unfullscreen{}, "Unfullscreen");
}

// The shell decides about the window's states; the client hears its pending state again.
void Windows::pass_on_a_window_request(wayland::Toplevel& toplevel, protocol::WindowRequest request,
                                       std::string_view told) {
    // An unknown toplevel gets no broadcast, but it still hears its configure below.
    if (const auto id = id_of(toplevel.surface())) {
        log::debug(shell_target, "a window request -> the shell",
                   {log::Field::text("app_id", *id), log::Field::plain("request", told)});
        hub_->broadcast(Outbound::WindowRequest{*id, std::move(request)});
    }
    // Before the initial configure nothing is sent here; the first commit's configure carries the
    // state.
    if (toplevel.initial_configure_sent()) toplevel.send_configure();
}

void Windows::toplevel_destroyed(wayland::Toplevel& toplevel) {
    if (chrome_toplevel_ == &toplevel) {
        log::debug(shell_target, "the chrome's toplevel went away");
        chrome_toplevel_ = nullptr;
        check(state_.seat != nullptr, "the seat lives as long as the windows");
        state_.seat->set_keyboard_focus(nullptr);
        return;
    }
    // Read before window_went erases the entry. A toplevel that was never registered stops after
    // the cleanup.
    const bool known = windows_.contains(&toplevel.surface());
    window_went(toplevel.surface());
    if (!known) return;
    state_.the_running_apps_changed();
    // Focus goes back to the chrome once an app window is gone.
    if (seat_hooks.focus_chrome) seat_hooks.focus_chrome();
    if (windows_changed) windows_changed("the window holding this desktop awake is gone");
}

// A popup is announced when it first draws.
void Windows::new_popup(wayland::Popup& popup) { popups_.created(popup); }

void Windows::popup_destroyed(wayland::Popup& popup) { popups_.destroyed(popup); }

// window_went does nothing if toplevel_destroyed already removed the entry.
void Windows::surface_destroyed(wayland::Surface& surface) {
    popups_.surface_destroyed(surface);
    decorations_.forget(surface);
    window_went(surface);
}

// Only the serial matters; the seat resource is not used.
void Windows::grab_requested(wayland::Popup& popup, wl_resource*, std::uint32_t serial) { popups_.grab(popup, serial); }

void Windows::reposition_requested(wayland::Popup& popup, const wayland::Positioner& positioner, std::uint32_t token) {
    popups_.reposition(popup, positioner, token);
}

void Windows::decoration_created(wayland::Toplevel& toplevel) { decorations::shell_draws_the_frame(toplevel); }

void Windows::decoration_mode_requested(wayland::Toplevel& toplevel, std::optional<wayland::DecorationMode> mode) {
    // A request for client_side marks the client as drawing its frame, yet the shell-drawn mode is
    // still sent.
    decorations_.ask_to_draw_its_frame(toplevel.surface(), mode == wayland::DecorationMode::client_side);
    decorations::shell_draws_the_frame(toplevel);
}

void Windows::kde_decoration_mode_requested(wayland::Surface& surface, std::uint32_t mode) {
    // Mode 1 is the value taken here as the client drawing.
    constexpr std::uint32_t client = 1;
    decorations_.ask_to_draw_its_frame(surface, mode == client);
}

void Windows::activation_requested(wayland::Surface& surface, const wayland::ActivationToken& token) {
    check(state_.seat != nullptr, "the seat always has a keyboard");
    // Judged against the keyboard's last enter serial. An unknown surface passes no id.
    activation::activate(*hub_, id_of(surface), token, state_.seat->keyboard_enter_serial());
}

std::string Windows::exported(wayland::Surface& surface) { return xdg_foreign::export_window(*hub_, id_of(surface)); }

void Windows::unexported(const std::string& handle) { xdg_foreign::unexport(*hub_, handle); }

// The id is copied before the erase invalidates found.
void Windows::window_went(const wayland::Surface& surface) {
    const auto found = windows_.find(&surface);
    if (found == windows_.end()) return;
    const std::string id = found->second.id;
    windows_.erase(found);
    std::erase_if(toplevels_, [&](const auto& entry) { return entry.first == id; });
    undrawn_.erase(id);
    limits_told_.erase(id);
    last_buffers_.erase(id);
    configure_answers_.erase(id);
    app_bounds_.erase(id);
    forget(frames_, id);
}

void Windows::buffer_destroyed(wayland::Buffer& buffer) {
    // Only a buffer known to buffers_ is reported to the frames.
    const BufferRef gone = buffers_.forget(buffer.resource());
    if (gone) a_buffer_was_destroyed(frames_, *gone);
}

// Packs min and max into one array. For example {200,100,0,0} told once returns early on every
// later commit with the same four values.
void Windows::tell_the_limits(const std::string& id, const wayland::SurfaceState& state) {
    const std::array<std::int32_t, 4> limits{state.min_size.width, state.min_size.height, state.max_size.width,
                                             state.max_size.height};
    const auto told = limits_told_.find(id);
    if (told != limits_told_.end() && told->second == limits) return;
    limits_told_.insert_or_assign(id, limits);
    // Both batches come from a single host call and go out together.
    tell(with_host([&](Model& model) {
        Messages messages = model.app_min_size(id, limits[0], limits[1]);
        for (auto& message : model.app_max_size(id, limits[2], limits[3])) messages.push_back(std::move(message));
        return messages;
    }));
}

void Windows::tell_the_size(const std::string& id, wayland::Toplevel& toplevel, std::pair<double, double> size) {
    // erase returns 1 only the first time. So app_mapped is told once, marked as a dialog when the
    // toplevel has a parent, and later sizes become app_resized.
    if (undrawn_.erase(id) != 0) {
        const host::Mapped mapped{.size = {size.first, size.second},
                                  .dialog = toplevel.parent() != nullptr,
                                  .client_frame = decorations_.asks_to_draw_its_frame(toplevel.surface())};
        log::debug(windows_target, "toplevel drew -> app_appeared", {log::Field::text("app_id", id)});
        tell(with_host([&](Model& model) { return model.app_mapped(id, mapped); }));
        return;
    }
    Messages resized = with_host([&](Model& model) { return model.app_resized(id, size.first, size.second); });
    // Logged only when the model produced messages.
    if (!resized.empty())
        log::debug(windows_target, "toplevel resized -> app_resized", {log::Field::text("app_id", id)});
    tell(std::move(resized));
}

void Windows::committed(wayland::Surface& surface) {
    // Popup steps run for every commit, the chrome's included.
    popups_.popup_step(surface);
    popups_.place_the_bubbles(surface);

    if (chrome_toplevel_ != nullptr && &chrome_toplevel_->surface() == &surface) {
        the_chrome_committed(*chrome_toplevel_);
        return;
    }
    const auto found = windows_.find(&surface);
    // Commits of surfaces that are not windows stop here, after the popups have seen them.
    if (found == windows_.end()) return;
    const WindowEntry entry = found->second;
    wayland::Toplevel* toplevel = entry.role == Role::Toplevel ? surface.toplevel() : nullptr;
    if (entry.role == Role::Toplevel)
        check(toplevel != nullptr, "a toplevel window's surface keeps its toplevel until it goes");
    // The first commit of a toplevel gets its initial configure.
    if (toplevel != nullptr && !toplevel->initial_configure_sent()) toplevel->send_configure();

    wayland::SurfaceState& state = surface.current();
    tell_the_limits(entry.id, state);
    if (toplevel != nullptr) anchors::tell_the_anchor(*hub_, entry.id, state.anchor);
    // Anchor and configure answers apply only to toplevels.
    if (toplevel != nullptr) answer_the_configure(entry.id, *toplevel);

    // What the commit hands on is taken out; the rest stays in effect.
    std::optional<wayland::BufferRef> attached = std::exchange(state.buffer, std::nullopt);
    // Damage is read before it is cleared.
    const std::optional<BufferRect> damage = surface_commit::damage_rect(state);
    state.damage.clear();
    state.buffer_damage.clear();
    // The callbacks are taken out so each is answered once, either now or with the frame.
    CallbackList callbacks = frame_callbacks_of(std::exchange(state.frame_callbacks, {}));
    FeedbackList feedbacks = feedbacks_of(std::exchange(state.feedbacks, {}));
    const surface_commit::Mapping mapping = surface_commit::Mapping::of(state);

    std::optional<std::pair<std::uint32_t, std::uint32_t>> buffer_size;
    BufferRef client;
    // An attach of a null buffer detaches, so it counts as an attach but not as a new buffer.
    const bool new_buffer = attached && attached->get() != nullptr;
    // A theme turnover waits for the visible windows' new frames.
    if (new_buffer) state_.a_window_repainted(entry.id);
    if (attached) {
        const wayland::Buffer* buffer = attached->get();
        const wayland::ShmBuffer* shm = buffer != nullptr ? buffer->as_shm() : nullptr;
        // Only shm buffers are handed on. Any other buffer drops the last-buffer record and leaves
        // client empty, so the callbacks are answered at once.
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
        // Geometry wins: geometry 800x600 on an 820x620 buffer tells 800x600.
        if (mapping.geometry) {
            size = {double(mapping.geometry->width), double(mapping.geometry->height)};
        } else if (buffer_size) {
            const auto [w, h] = surface_commit::surface_size(mapping, buffer_size->first, buffer_size->second);
            size = {double(w), double(h)};
        }
        if (size) tell_the_size(entry.id, *toplevel, *size);
    }

    // Covers detaches, non-shm buffers and mapping-only commits.
    if (!client) {
        // Nothing new to show: the callbacks are not held back for a frame.
        Unreported now{std::move(callbacks), std::move(feedbacks)};
        now.answer(frames_.time_ms());
        return;
    }

    // buffer_size is always set here, because client is only filled in the shm branch, which also
    // sets it.
    const surface_commit::Sample sample = surface_commit::sampled(mapping, buffer_size->first, buffer_size->second);
    // Without a transform or viewport, buffer damage maps straight to the shown frame, so damage
    // and shown size are passed only then.
    const bool plain = state.buffer_transform == 0 && !state.viewport_source && !state.viewport_destination;
    FrameRecord record{.answered_box = answered_box(surface, entry.id, entry.role).number,
                       .buffer = client,
                       .crop = sample.crop(),
                       .transform = sample.transform,
                       .damage = plain ? damage : std::nullopt,
                       .shown_size = std::nullopt};
    if (plain) {
        // A sample of 0 in either side means no crop, and the full buffer size is shown.
        const bool cropped = sample.width != 0 && sample.height != 0;
        record.shown_size = cropped ? std::pair(sample.width, sample.height) : *buffer_size;
    }
    const PublishOutcome outcome =
        hand_over_the_commit(frames_, entry.id, record, std::move(callbacks), std::move(feedbacks));
    // A buffer the engine does not keep is released right after the hand-over.
    if (!the_engine_keeps(outcome)) {
        client->release();
        log::trace(commit_target, "buffer released", {log::Field::text("committer", entry.id)});
    }
}

void Windows::the_chrome_committed(wayland::Toplevel& chrome) {
    if (!chrome.initial_configure_sent()) chrome.send_configure();
    // The chrome's frames reach the page through the engine's own drawing: its buffer is free
    // again at once and its callbacks are answered.
    wayland::SurfaceState& state = chrome.surface().current();
    // The chrome's buffer is released even when the attach was a detach with a null buffer.
    if (auto attached = std::exchange(state.buffer, std::nullopt); attached) attached->release();
    state.damage.clear();
    state.buffer_damage.clear();
    Unreported now{frame_callbacks_of(std::exchange(state.frame_callbacks, {})),
                   feedbacks_of(std::exchange(state.feedbacks, {}))};
    now.answer(frames_.time_ms());
}

WindowsDesk::WindowsDesk(std::shared_ptr<ChromeHub> hub, std::function<config::InputConfig()> input)
    : StandInDesk([hub](protocol::HostMessage message) { hub->tell(std::move(message)); }, std::move(input)),
      hub_(std::move(hub)) {}

void WindowsDesk::configured(const std::string& app_id, std::uint32_t width, std::uint32_t height,
                             const event::Configure& configure) {
    if (windows_ == nullptr) return StandInDesk::configured(app_id, width, height, configure);
    windows_->engine_configured(app_id, width, height, configure);
}

void WindowsDesk::restate_to_the_engine() {
    // Configure answers held from before are dropped before the desk restates itself to the
    // engine.
    if (windows_ != nullptr) windows_->forget_the_configure_answers();
    StandInDesk::restate_to_the_engine();
}

// Returns the close and the focus change from one host call and leaves telling them to the caller.
std::vector<protocol::HostMessage> WindowsDesk::closed(const std::string& app_id) {
    return hub_->host.with([&](Model& model) {
        Messages messages = model.app_closed(app_id);
        for (auto& message : model.focus_change()) messages.push_back(std::move(message));
        return messages;
    });
}

}  // namespace velmora::compositor

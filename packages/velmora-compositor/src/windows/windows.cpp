/*
 * Connects the Wayland shell's toplevel and popup events to the shell's model. Each app toplevel
 * gets an id from the model's app_created, and that id keys windows_, toplevels_ and the per-id
 * maps of bounds, buffers, limits and configure answers. Title, app id, parent and state requests
 * go out as host messages or broadcasts, and the client is configured again once its initial
 * configure has gone. The chrome's toplevel is kept apart in chrome_toplevel_ and gets no id. The
 * constructor registers this object as the display's shell handler and with a WindowsDesk when
 * frames_ holds one; the destructor undoes both, and window_went drops a window's id-keyed state.
 */
#include "velmora/compositor/windows/windows.hpp"

#include <wayland-server-core.h>

#include <algorithm>
#include <utility>

#include "velmora/compositor/casting/compositor_casts.hpp"
#include "velmora/compositor/engine/client_buffers.hpp"
#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/engine/surface_commit.hpp"
#include "velmora/compositor/outputs/outputs.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/activation.hpp"
#include "velmora/compositor/windows/anchors.hpp"
#include "velmora/compositor/windows/windows_desk.hpp"
#include "velmora/compositor/windows/xdg_foreign.hpp"
#include "velmora/log.hpp"
#include "velmora/text.hpp"
#include "velmora/wayland/shortcuts_inhibit.hpp"

namespace velmora::compositor {

namespace {

// The log target for every shell event written from here.
constexpr const char* windows_shell_target = "velmora_compositor::xdg_shell";

// Copies the process credentials read when the client connected into the protocol's owner, adding
// the sandbox fields only when a sandbox was read.
protocol::Owner owner_of(const wayland::Owner& read) {
    protocol::Owner owner{.pid = read.pid, .uid = read.uid, .gid = read.gid, .pidfd_inode = read.pidfd_inode};
    if (read.sandbox)
        owner.sandbox = protocol::Sandbox{read.sandbox->engine, read.sandbox->app_id, read.sandbox->instance_id};
    return owner;
}

}  // namespace

// popups_ shares windows_ and calls back into window_went when a popup's window goes, so popups
// and toplevels are cleared the same way.
Windows::Windows(VelmoraCompositor& state)
    : state_(state),
      display_(state.display),
      hub_(state.hub),
      frames_(*state.frames),
      popups_(state, windows_, [this](const wayland::Surface& surface) { window_went(surface); }),
      last_buffers_(std::make_unique<std::map<std::string, surface_commit::LastBuffer>>()),
      buffers_(std::make_unique<ClientBuffers>()) {
    // popups_ reads window bounds through this, so a popup's placement uses the bounds the shell
    // last gave its toplevel.
    popups_.bounds_of = [this](const wayland::Surface& surface) { return bounds_of(surface); };
    // From here on the display sends xdg-shell events to this object; the destructor clears the
    // handler before the object is gone.
    wayland::set_shell_handler(display_, this);
    // Only a WindowsDesk is attached; any other desk keeps its own handling of the engine's
    // callbacks.
    if (auto* desk = dynamic_cast<WindowsDesk*>(frames_.desk.get())) desk->serve_windows(this);
}

Windows::~Windows() {
    if (auto* desk = dynamic_cast<WindowsDesk*>(frames_.desk.get())) desk->serve_windows(nullptr);
    wayland::set_shell_handler(display_, nullptr);
}

// Runs call on the hub's model through host.with and hands back the messages it produced, for tell
// to send.
Messages Windows::with_host(const std::function<Messages(Model&)>& call) {
    return hub_->host.with([&](Model& model) { return call(model); });
}

void Windows::tell(Messages messages) {
    for (protocol::HostMessage& message : messages) hub_->tell(std::move(message));
}

// Gives nullopt for any surface never registered, which includes the chrome's toplevel.
std::optional<std::string> Windows::id_of(const wayland::Surface& surface) const {
    const auto found = windows_.find(&surface);
    if (found == windows_.end()) return std::nullopt;
    return found->second.id;
}

// A linear scan that returns the first surface with the id, or null; the const_cast only removes
// the constness of the map key.
wayland::Surface* Windows::surface_for(std::string_view id) const {
    for (const auto& [surface, entry] : windows_)
        if (entry.id == id) return const_cast<wayland::Surface*>(surface);
    return nullptr;
}

void Windows::new_toplevel(wayland::Toplevel& toplevel) {
    const wayland::ClientState* client = display_.client_state(toplevel.surface().client());
    // The chrome's toplevel covers every output at the screens' full size and takes the focus, but
    // gets no id and no model entry.
    if (client != nullptr && client->chrome) {
        log::debug(windows_shell_target, "the chrome mapped its toplevel -> compositing it over the apps");
        enter_every_output(toplevel.surface());
        // The size goes out with the initial configure that answers the chrome's first commit.
        toplevel.pending().size = wayland::Size{state_.screens->size.width, state_.screens->size.height};
        chrome_toplevel_ = &toplevel;
        if (seat_hooks.focus_chrome) seat_hooks.focus_chrome();
        return;
    }
    // Every app client must have been read with an owner when it connected; if not, the invariant
    // is reported as broken.
    if (client == nullptr || !client->owner) invariant_broken("an app's client is alive and was read on arrival");
    const protocol::Owner owner = owner_of(*client->owner);
    // The model assigns the id, and every later lookup for this window goes by it.
    const std::string id = hub_->host.with([&](Model& model) { return model.app_created(owner); });
    windows_.insert_or_assign(&toplevel.surface(), WindowEntry{id, Role::Toplevel});
    toplevels_.emplace_back(id, &toplevel);
    undrawn_.insert(id);
    log::debug(windows_shell_target, "toplevel created -> Host::app_created", {log::Field::text("app_id", id)});
    enter_every_output(toplevel.surface());
    // A title or app id set before the toplevel reached us is told now.
    if (toplevel.title()) title_changed(toplevel);
    if (toplevel.app_id()) app_id_changed(toplevel);
    // The running apps are restated after the title and app id above have been told.
    state_.the_running_apps_changed();
    if (windows_changed) windows_changed("a window appeared under an inhibitor");
    // An inhibitor made before the surface became a window is told now.
    if (seat_hooks.inhibits_shortcuts && wayland::shortcuts_inhibited(toplevel.surface().resource()))
        seat_hooks.inhibits_shortcuts(toplevel.surface().resource(), true);
}

void Windows::title_changed(wayland::Toplevel& toplevel) {
    // Unknown surfaces, the chrome's among them, are ignored.
    const auto id = id_of(toplevel.surface());
    if (!id) return;
    tell(with_host([&](Model& model) { return model.app_titled(*id, toplevel.title()); }));
    // A cast waiting on a window title is checked only when the toplevel has a title.
    if (toplevel.title()) cast_if_asked(state_, *id, *toplevel.title());
}

void Windows::app_id_changed(wayland::Toplevel& toplevel) {
    const auto id = id_of(toplevel.surface());
    if (!id) return;
    // A cleared app id is told to the model as an empty string.
    tell(with_host([&](Model& model) { return model.app_desktop_id(*id, toplevel.app_id().value_or("")); }));
    state_.the_running_apps_changed();
}

void Windows::parent_changed(wayland::Toplevel& toplevel) {
    const auto id = id_of(toplevel.surface());
    if (!id) return;
    std::optional<std::string> parent;
    // A missing parent, or one the windows don't know, is told as nullopt.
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
    const std::optional<std::string> display = outputs::screen_behind(state_.outputs, output);
    // told only labels the log line; the request itself carries the display name, or nullopt when
    // the output is not behind a screen.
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
    // A surface with no id broadcasts nothing but still has its configure sent again.
    if (const auto id = id_of(toplevel.surface())) {
        log::debug(windows_shell_target, "a window request -> the shell",
                   {log::Field::text("app_id", *id), log::Field::plain("request", told)});
        hub_->broadcast(Outbound::WindowRequest{*id, std::move(request)});
    }
    // Before the initial configure nothing is sent; the pending state goes out with that first
    // configure.
    if (toplevel.initial_configure_sent()) toplevel.send_configure();
}

void Windows::toplevel_destroyed(wayland::Toplevel& toplevel) {
    // The chrome's toplevel clears the keyboard focus and skips the app bookkeeping and
    // notifications below.
    if (chrome_toplevel_ == &toplevel) {
        log::debug(windows_shell_target, "the chrome's toplevel went away");
        chrome_toplevel_ = nullptr;
        check(state_.seat != nullptr, "the seat lives as long as the windows");
        state_.seat->set_keyboard_focus(nullptr);
        return;
    }
    // known is read before window_went erases the entry, so that the running apps, focus and
    // listeners hear only of registered windows.
    const bool known = windows_.contains(&toplevel.surface());
    window_went(toplevel.surface());
    if (!known) return;
    state_.the_running_apps_changed();
    if (seat_hooks.focus_chrome) seat_hooks.focus_chrome();
    if (windows_changed) windows_changed("the window holding this desktop awake is gone");
}

// A popup is announced when it first draws.
void Windows::new_popup(wayland::Popup& popup) { popups_.created(popup); }

void Windows::popup_destroyed(wayland::Popup& popup) { popups_.destroyed(popup); }

// Each destroyed surface passes through here; window_went ignores surfaces that are not windows.
void Windows::surface_destroyed(wayland::Surface& surface) {
    popups_.surface_destroyed(surface);
    decorations_.forget(surface);
    window_went(surface);
}

// The seat argument is not used; the grab goes by the serial.
void Windows::grab_requested(wayland::Popup& popup, wl_resource*, std::uint32_t serial) { popups_.grab(popup, serial); }

void Windows::reposition_requested(wayland::Popup& popup, const wayland::Positioner& positioner, std::uint32_t token) {
    popups_.reposition(popup, positioner, token);
}

void Windows::decoration_created(wayland::Toplevel& toplevel) { decorations::shell_draws_the_frame(toplevel); }

void Windows::decoration_mode_requested(wayland::Toplevel& toplevel, std::optional<wayland::DecorationMode> mode) {
    // Whether the client asked for client-side decorations is recorded, yet the toplevel is still
    // told that the shell draws its frame.
    decorations_.ask_to_draw_its_frame(toplevel.surface(), mode == wayland::DecorationMode::client_side);
    decorations::shell_draws_the_frame(toplevel);
}

void Windows::kde_decoration_mode_requested(wayland::Surface& surface, std::uint32_t mode) {
    // Mode 1 is taken as the client drawing its own frame; any other value records that it does
    // not.
    constexpr std::uint32_t client = 1;
    decorations_.ask_to_draw_its_frame(surface, mode == client);
}

void Windows::activation_requested(wayland::Surface& surface, const wayland::ActivationToken& token) {
    check(state_.seat != nullptr, "the seat always has a keyboard");
    // A surface with no id is passed on as nullopt, and the token is matched against the seat's
    // latest keyboard enter serial.
    activation::activate(*hub_, id_of(surface), token, state_.seat->keyboard_enter_serial());
}

std::string Windows::exported(wayland::Surface& surface) { return xdg_foreign::export_window(*hub_, id_of(surface)); }

void Windows::unexported(const std::string& handle) { xdg_foreign::unexport(*hub_, handle); }

void Windows::presented(const std::string& id, const std::optional<event::Shown>& shown, PresentedFeedbacks waiting) {
    // The first output the window's bounds enter, else the first there is.
    const wayland::Output* output = nullptr;
    const auto bounds = app_bounds_.find(id);
    const std::vector<bool> entered =
        state_.screens->entered_by(bounds != app_bounds_.end() ? std::optional(bounds->second) : std::nullopt);
    // Picks the lowest-index output the bounds enter; for example, with outputs A and B and
    // entered {false, true}, B is chosen.
    for (std::size_t i = 0; i < state_.outputs.size() && output == nullptr; ++i)
        if (i < entered.size() && entered[i]) output = &state_.outputs[i].output;
    if (output == nullptr && !state_.outputs.empty()) output = &state_.outputs.front().output;
    // With no shown time, or with no output at all, every waiting feedback is discarded and
    // nothing is recorded.
    if (!shown || output == nullptr) {
        for (auto& feedback : waiting.feedbacks) feedback->discarded();
        return;
    }
    // The latency is the shown time minus the moment the feedbacks began waiting, in nanoseconds.
    // A negative start counts as 0 and a shown time not after it records 0; for example, since
    // 1000 and shown 1500 record 500 ns.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(waiting.since.time_since_epoch()).count();
    const std::uint64_t from = since > 0 ? std::uint64_t(since) : 0;
    const std::chrono::nanoseconds took(shown->since_boot_ns > from ? shown->since_boot_ns - from : 0);
    hub_->frame_timings.with([&](FrameTimings& timings) { timings.present.record(took); });
    // Only the kinds the protocol defines: vsync, hardware clock, hardware completion, zero copy.
    event::Shown kept = *shown;
    kept.flags &= 0xf;
    for (auto& feedback : waiting.feedbacks) {
        feedback->sync_output(*output);
        feedback->presented(kept);
    }
}

void Windows::suspend(const std::string& id, bool suspended) {
    // An unknown id is ignored.
    wayland::Toplevel* toplevel = toplevel_for(id);
    if (toplevel == nullptr) return;
    toplevel->pending().set(wayland::WindowState::suspended, suspended);
    // Before its first configure the state goes out with it.
    if (toplevel->initial_configure_sent()) toplevel->send_pending_configure();
}

double Windows::device_pixel_ratio() const { return state_.device_pixel_ratio; }

void Windows::window_went(const wayland::Surface& surface) {
    const auto found = windows_.find(&surface);
    if (found == windows_.end()) return;
    // The id is copied before the erase because found->second is destroyed with the entry.
    const std::string id = found->second.id;
    windows_.erase(found);
    std::erase_if(toplevels_, [&](const auto& entry) { return entry.first == id; });
    undrawn_.erase(id);
    limits_told_.erase(id);
    last_buffers_->erase(id);
    configure_answers_.erase(id);
    app_bounds_.erase(id);
    // Nothing is under the pointer until the shell says what is.
    if (state_.pointer_app == id) state_.pointer_app.reset();
    forget(frames_, id);
    // popups_ then handles the popups whose parent was this surface.
    popups_.parent_gone(surface);
}

// The wl_surface resources of the app toplevels in creation order, leaving out the chrome's.
std::vector<wl_resource*> Windows::app_surfaces() const {
    std::vector<wl_resource*> surfaces;
    for (const auto& [id, toplevel] : toplevels_)
        if (toplevel != chrome_toplevel_) surfaces.push_back(toplevel->surface().resource());
    return surfaces;
}

}  // namespace velmora::compositor

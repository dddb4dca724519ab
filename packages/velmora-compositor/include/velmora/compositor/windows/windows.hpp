#pragma once
// Clients' xdg toplevels as windows of the desktop and their surfaces' commits as frames: the
// desktop model gives each toplevel (and each announced popup) its id, the pages hear of it
// when it first draws and when it goes, and every new buffer is published to the engine.
// Installed as the display's shell handler for as long as it lives. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/compositor/windows/configure_answers.hpp"
#include "velmora/compositor/windows/decorations.hpp"
#include "velmora/compositor/windows/popups.hpp"
#include "velmora/compositor/windows/window_entry.hpp"
#include "velmora/wayland/display.hpp"
#include "velmora/wayland/shell_handler.hpp"

namespace velmora::compositor {

class ClientBuffers;
struct Frames;
struct PresentedFeedbacks;
struct VelmoraCompositor;
namespace surface_commit {
struct Answer;
struct LastBuffer;
}  // namespace surface_commit
namespace event {
struct Configure;
struct Shown;
}  // namespace event

// What the seat does as windows come and go; each may be left empty.
struct WindowSeatHooks {
    // The chrome's toplevel arrived, or a client's toplevel went: the chrome gets the keyboard.
    std::function<void()> focus_chrome;
    // A toplevel window's surface inhibits shortcuts, or no longer does.
    std::function<void(wl_resource* surface, bool inhibits)> inhibits_shortcuts;
};

class Windows final : public wayland::ShellHandler {
public:
    // The loop's state must outlive the windows; its display, hub and frames are theirs.
    explicit Windows(VelmoraCompositor& state);
    ~Windows() override;
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    void committed(wayland::Surface& surface) override;
    void surface_destroyed(wayland::Surface& surface) override;
    void buffer_destroyed(wayland::Buffer& buffer) override;
    // A client's dmabuf is taken when the renderer can import it.
    bool dmabuf_imported(const wayland::DmabufAttributes& dmabuf) override;
    void new_toplevel(wayland::Toplevel& toplevel) override;
    void new_popup(wayland::Popup& popup) override;
    void toplevel_destroyed(wayland::Toplevel& toplevel) override;
    void parent_changed(wayland::Toplevel& toplevel) override;
    void title_changed(wayland::Toplevel& toplevel) override;
    void app_id_changed(wayland::Toplevel& toplevel) override;
    void maximize_requested(wayland::Toplevel& toplevel) override;
    void unmaximize_requested(wayland::Toplevel& toplevel) override;
    void fullscreen_requested(wayland::Toplevel& toplevel, wl_resource* output) override;
    void unfullscreen_requested(wayland::Toplevel& toplevel) override;
    void popup_destroyed(wayland::Popup& popup) override;
    void grab_requested(wayland::Popup& popup, wl_resource* seat, std::uint32_t serial) override;
    void reposition_requested(wayland::Popup& popup, const wayland::Positioner& positioner,
                              std::uint32_t token) override;
    void decoration_created(wayland::Toplevel& toplevel) override;
    void decoration_mode_requested(wayland::Toplevel& toplevel, std::optional<wayland::DecorationMode> mode) override;
    void kde_decoration_mode_requested(wayland::Surface& surface, std::uint32_t mode) override;
    void activation_requested(wayland::Surface& surface, const wayland::ActivationToken& token) override;
    std::string exported(wayland::Surface& surface) override;
    void unexported(const std::string& handle) override;

    // The window id of a surface that is a window, popup or bubble.
    std::optional<std::string> id_of(const wayland::Surface& surface) const;
    // The surface of a window, popup or bubble id.
    wayland::Surface* surface_for(std::string_view id) const;
    // The chrome's own toplevel, while it lives.
    wayland::Toplevel* chrome_toplevel() const { return chrome_toplevel_; }
    WindowSeatHooks seat_hooks;
    // The live toplevel windows, in order of creation.
    const std::vector<std::pair<std::string, wayland::Toplevel*>>& toplevels() const { return toplevels_; }
    // The surfaces of the application windows, without the chrome's own.
    std::vector<wl_resource*> app_surfaces() const;
    // The told popups, the open menus and the bubbles.
    Popups& popups() { return popups_; }

    // The toplevel of a window id (not of a popup or bubble).
    wayland::Toplevel* toplevel_for(std::string_view id) const;
    // The rectangle the shell last reported for the toplevel window of this surface.
    std::optional<Bounds> bounds_of(const wayland::Surface& surface) const;
    void remember_bounds(const std::string& id, const Bounds& bounds);
    // Every window's last reported rectangle, by window id.
    const std::map<std::string, Bounds>& app_bounds() const { return app_bounds_; }

    // The engine asked for a window's size (`width` by `height` logical, from the pixels of
    // `configure`); a configure box is answered through the window's configure answers.
    void engine_configured(const std::string& id, std::uint32_t width, std::uint32_t height,
                           const event::Configure& configure);
    // The resize a commit of this surface answers, by its role.
    configure_answers::AnsweredBox answered_box(const wayland::Surface& surface, const std::string& id, Role role);
    // A rejoined engine numbers its requests anew.
    void forget_the_configure_answers();
    // The engine showed (or discarded) a window's frame: its feedbacks are answered for the
    // output the window is on, and the time from commit to screen is recorded.
    void presented(const std::string& id, const std::optional<event::Shown>& shown, PresentedFeedbacks waiting);
    // A hidden window is told it is suspended, and told again once it is shown.
    void suspend(const std::string& id, bool suspended);
    // The device pixel ratio the shell last reported; not a number before it did.
    double device_pixel_ratio() const;

    // Told when a toplevel appeared or went, with the reason for the log; the idle clock
    // settles its inhibitors again here.
    std::function<void(std::string_view reason)> windows_changed;

private:
    Messages with_host(const std::function<Messages(Model&)>& call);
    void tell(Messages messages);
    void tell_the_limits(const std::string& id, const wayland::SurfaceState& state);
    void tell_the_size(const std::string& id, wayland::Toplevel& toplevel, std::pair<double, double> size);
    // Takes the surface out of the tables and forgets its window everywhere.
    void window_went(const wayland::Surface& surface);
    void the_chrome_committed(wayland::Toplevel& chrome);
    // A commit of a surface the pages are not told of.
    void nowhere_on_the_page(wayland::Surface& surface);
    // The commit path (window_commits.cpp): by the surface's role, then the popups' moves
    // held for its frames go out.
    void apply_the_commit(wayland::Surface& surface);
    void flush_the_held_moves();
    // The toplevel window under a surface's chain of popups and bubbles.
    std::optional<std::string> owner_window_of(const wayland::Surface& surface) const;
    // The configure a window's commit answers, as the frame path takes it.
    surface_commit::Answer answer_of(const wayland::Surface& surface, const WindowEntry& entry);
    void pass_on_a_window_request(wayland::Toplevel& toplevel, protocol::WindowRequest request, std::string_view told);
    // The surface enters every advertised output.
    void enter_every_output(wayland::Surface& surface);
    // Sends the window a configure of the resize's size and records it.
    void send_resize(const std::string& id, wayland::Toplevel& toplevel, const configure_answers::Resize& resize);
    // Arms a one-shot timer that sends the window's held resize once it is overdue.
    void resize_when_overdue(const std::string& id, Instant deadline);
    void the_resize_is_overdue(const std::string& id);
    // The toplevel's commit answered a configure: a held resize goes out now.
    void answer_the_configure(const std::string& id, wayland::Toplevel& toplevel);

    VelmoraCompositor& state_;
    wayland::Display& display_;
    std::shared_ptr<ChromeHub> hub_;
    Frames& frames_;

    // The chrome's own toplevel: no window id, never told to the desktop model.
    wayland::Toplevel* chrome_toplevel_ = nullptr;
    WindowTable windows_;
    Popups popups_;
    std::vector<std::pair<std::string, wayland::Toplevel*>> toplevels_;
    std::set<std::string> undrawn_;
    std::map<std::string, std::array<std::int32_t, 4>> limits_told_;
    // Held through a pointer: the buffers' mappings are the engine's to declare.
    std::unique_ptr<std::map<std::string, surface_commit::LastBuffer>> last_buffers_;
    std::map<std::string, configure_answers::ConfigureAnswers<std::uint32_t>> configure_answers_;
    std::map<std::string, Bounds> app_bounds_;
    std::map<std::uint64_t, Registration> overdue_timers_;
    std::uint64_t next_overdue_timer_ = 0;
    std::unique_ptr<ClientBuffers> buffers_;
    decorations::Decorations decorations_;
};

}  // namespace velmora::compositor

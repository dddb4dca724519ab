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

#include "velmora/compositor/chrome_hub.hpp"
#include "velmora/compositor/client_buffers.hpp"
#include "velmora/compositor/frames.hpp"
#include "velmora/compositor/neighbours.hpp"
#include "velmora/compositor/popups.hpp"
#include "velmora/compositor/surface_commit.hpp"
#include "velmora/compositor/window_entry.hpp"
#include "velmora/wayland/display.hpp"
#include "velmora/wayland/shell_handler.hpp"

namespace velmora::compositor {

struct VelmoraCompositor;

// What the seat does as windows come and go; each may be left empty.
struct WindowSeatHooks {
    // The chrome's toplevel arrived, or a client's toplevel went: the chrome gets the keyboard.
    std::function<void()> focus_chrome;
    // A toplevel window's surface inhibits shortcuts, or no longer does.
    std::function<void(wl_resource* surface, bool inhibits)> inhibits_shortcuts;
};

class Windows final : public wayland::ShellHandler {
public:
    explicit Windows(VelmoraCompositor& state);
    ~Windows() override;
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    void committed(wayland::Surface& surface) override;
    void surface_destroyed(wayland::Surface& surface) override;
    void buffer_destroyed(wayland::Buffer& buffer) override;
    void new_toplevel(wayland::Toplevel& toplevel) override;
    void new_popup(wayland::Popup& popup) override;
    void toplevel_destroyed(wayland::Toplevel& toplevel) override;
    void parent_changed(wayland::Toplevel& toplevel) override;
    void title_changed(wayland::Toplevel& toplevel) override;
    void app_id_changed(wayland::Toplevel& toplevel) override;
    void maximize_requested(wayland::Toplevel& toplevel) override;
    void unmaximize_requested(wayland::Toplevel& toplevel) override;
    // The output a client names is not passed on: the shell picks the display.
    void fullscreen_requested(wayland::Toplevel& toplevel, wl_resource* output) override;
    void unfullscreen_requested(wayland::Toplevel& toplevel) override;
    void popup_destroyed(wayland::Popup& popup) override;
    void grab_requested(wayland::Popup& popup, wl_resource* seat, std::uint32_t serial) override;
    void reposition_requested(wayland::Popup& popup, const wayland::Positioner& positioner,
                              std::uint32_t token) override;

    // The window id of a surface that is a window, popup or bubble.
    std::optional<std::string> id_of(const wayland::Surface& surface) const;
    // The surface of a window, popup or bubble id.
    wayland::Surface* surface_for(std::string_view id) const;
    // The chrome's own toplevel, while it lives.
    wayland::Toplevel* chrome_toplevel() const { return chrome_toplevel_; }
    WindowSeatHooks seat_hooks;
    // The live toplevel windows, in order of creation.
    const std::vector<std::pair<std::string, wayland::Toplevel*>>& toplevels() const { return toplevels_; }
    // The told popups, the open menus and the bubbles.
    Popups& popups() { return popups_; }

private:
    Messages with_host(const std::function<Messages(Model&)>& call);
    void tell(Messages messages);
    void tell_the_limits(const std::string& id, const wayland::SurfaceState& state);
    void tell_the_size(const std::string& id, wayland::Toplevel& toplevel, std::pair<double, double> size);
    // Takes the surface out of the tables and forgets its window everywhere.
    void window_went(const wayland::Surface& surface);
    void the_chrome_committed(wayland::Toplevel& chrome);
    void pass_on_a_window_request(wayland::Toplevel& toplevel, protocol::WindowRequest request, std::string_view told);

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
    std::map<std::string, surface_commit::LastBuffer> last_buffers_;
    ClientBuffers buffers_;
};

// The frame side's desk once windows exist: a window that closes leaves the desktop model.
class WindowsDesk final : public StandInDesk {
public:
    WindowsDesk(std::shared_ptr<ChromeHub> hub, std::function<config::InputConfig()> input);
    // The latency run's Enter, once the seat can press it.
    std::function<bool(const std::string& app_id)> enter_presser;
    bool press_enter_into(const std::string& app_id) override { return enter_presser && enter_presser(app_id); }
    std::vector<protocol::HostMessage> closed(const std::string& app_id) override;

private:
    std::shared_ptr<ChromeHub> hub_;
};

}  // namespace velmora::compositor

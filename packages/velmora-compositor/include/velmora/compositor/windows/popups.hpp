#pragma once
// Menus and bubbles as the shell sees them. An xdg popup is told to the pages when it first
// draws under a known window, and a subsurface with a buffer of its own is shown as a popup of
// its parent (a bubble); both are placed relative to the parent's window geometry. A new or
// repositioned popup is kept on the display that holds most of the window under its menus. A
// grab makes the popup an open menu with the keyboard; the pages close menus themselves.
// Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/compositor/windows/window_entry.hpp"
#include "velmora/wayland/positioner.hpp"
#include "velmora/wayland/surface.hpp"
#include "velmora/wayland/xdg_shell.hpp"

struct wl_resource;

namespace velmora::compositor {

struct VelmoraCompositor;

// A popup's or bubble's rectangle as the pages are told it: x and y from the origin of the
// parent's window geometry, the size in surface units.
struct PopupPlace {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const PopupPlace&) const = default;
};

// A subsurface shown as a popup of its parent. The record ends when either surface leaves the
// window table (`surface_destroyed`, `parent_gone`), so both pointers name live surfaces.
struct Bubble {
    std::string id;
    wayland::Surface* surface = nullptr;
    const wayland::Surface* parent = nullptr;
    PopupPlace placed;
};

namespace popups {

// The committed geometry of the popup whose surface this is.
PopupPlace committed_placement(const wayland::Surface& surface);
// A subsurface's position less the origin of its parent's window geometry.
std::pair<double, double> bubble_position(const wayland::Surface& surface, const wayland::Surface& parent);
// The logical size of a commit that attached a usable buffer; none for any other commit.
std::optional<std::pair<double, double>> committed_size(const wayland::SurfaceState& state);

// The first surface under a chain of popups: the surface itself when it is no popup.
const wayland::Surface& window_under_menus(const wayland::Surface& surface);
// Where a popup lies from the root of its chain: the sum of the origins last decided for it
// and the popups above it; (0, 0) for a surface that is no popup.
wayland::Point menu_offset(const wayland::Surface& surface);
// The display a popup must keep to, in the coordinates of its parent's window geometry: the
// parent lies at `offset` in the window whose desk rectangle is `window`.
wayland::Rect screen_target(const Advertised& display, const Bounds& window, wayland::Point offset);
// The positioner's rectangle, kept inside the target by its constraint adjustments; without a
// target, where the positioner alone puts it.
wayland::Rect placed_within(const wayland::Positioner& positioner, const std::optional<wayland::Rect>& target);

}  // namespace popups

// The popups and bubbles told to the pages and the open menus. The window table is shared with
// the windows; `went` takes a surface out of it and forgets its id everywhere.
class Popups {
public:
    Popups(VelmoraCompositor& state, WindowTable& windows, std::function<void(const wayland::Surface&)> went);

    // xdg_surface.get_popup: placed on screen and configured at once.
    void created(wayland::Popup& popup);
    // The commit steps: a popup's announcement and moves, then the bubbles of the surface.
    void popup_step(wayland::Surface& surface);
    void place_the_bubbles(wayland::Surface& surface);
    // xdg_popup.grab: honoured only with the serial of a recent press sent to the popup's
    // client; any other serial dismisses the popup.
    void grab(wayland::Popup& popup, std::uint32_t serial);
    void reposition(wayland::Popup& popup, const wayland::Positioner& positioner, std::uint32_t token);
    // The popup left the live popups: out of the tables, and the keyboard falls back to the
    // next open menu or to the window under them.
    void destroyed(wayland::Popup& popup);
    // A bubble's surface is going.
    void surface_destroyed(const wayland::Surface& surface);
    // A surface left the window table: the bubbles shown on it close, and theirs in turn.
    void parent_gone(const wayland::Surface& parent);

    // The window id under a popup's chain, through the told popups.
    std::optional<std::string> window_under(const wayland::Popup& popup) const;
    // popup_done to every open menu, newest first; they stay until their clients end them.
    void dismiss_the_menus();

    // The desk rectangle the shell reported for the toplevel window of a surface; while it is
    // unset or knows none, popups go where their positioners alone put them.
    std::function<std::optional<Bounds>(const wayland::Surface&)> bounds_of;

    const std::vector<std::pair<std::string, wayland::Popup*>>& told() const { return told_; }
    const std::vector<wayland::Popup*>& grabbed() const { return grabbed_; }
    const std::vector<Bubble>& bubbles() const { return bubbles_; }

private:
    wayland::Rect kept_on_screen(const wayland::Popup& popup, const wayland::Positioner& positioner) const;
    void announce(wayland::Surface& surface, wayland::Popup& popup);
    void place_a_bubble(wayland::Surface& surface, const std::optional<std::pair<double, double>>& size);
    void remove_bubble(std::vector<Bubble>::iterator bubble);
    void give_the_keyboard(const wayland::Surface* surface);

    VelmoraCompositor& state_;
    WindowTable& windows_;
    std::function<void(const wayland::Surface&)> went_;
    // In order of announcement.
    std::vector<std::pair<std::string, wayland::Popup*>> told_;
    // Oldest first.
    std::vector<wayland::Popup*> grabbed_;
    // In order of creation.
    std::vector<Bubble> bubbles_;
};

}  // namespace velmora::compositor

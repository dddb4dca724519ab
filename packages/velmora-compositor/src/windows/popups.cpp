/*
 * Places xdg popups and tracks subsurface bubbles, reporting both to the host model as popup
 * placements and moves. A popup is positioned inside the display that holds most of the window
 * under its menu chain. On each commit, popup_step announces a popup once it has a buffer and a
 * known parent, then reports its moves, while place_the_bubbles does the same for subsurfaces of
 * known windows. Both kinds enter the shared window table, with their host ids kept in told_ and
 * bubbles_. Grabbed popups form a stack whose top gets the keyboard, and focus falls back to the
 * window under the menus when the stack empties.
 */
#include "velmora/compositor/windows/popups.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/engine/surface_commit.hpp"
#include "velmora/compositor/outputs/outputs.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* popups_target = "velmora_compositor::popups";
constexpr const char* shell_target = "velmora_compositor::xdg_shell";

// Clamps a 64-bit sum into the int32 range instead of letting it wrap; for example, INT32_MAX plus
// 5 gives INT32_MAX.
std::int32_t saturated(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Rounded half away from zero, held to the coordinate range; not a number is 0.
std::int32_t coordinate(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    // The comparison happens in double after rounding, so a value such as 3e9 returns INT32_MAX
    // instead of reaching a cast that could not hold it.
    if (rounded <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

}  // namespace

namespace popups {

// Reads the geometry the client last committed for the popup, not the pending or last configured
// one. The surface must have the popup role, or the check fails.
PopupPlace committed_placement(const wayland::Surface& surface) {
    const wayland::Popup* popup = surface.popup();
    check(popup != nullptr, "an xdg popup's surface has its role data");
    const wayland::Rect& at = popup->current().geometry;
    return {double(at.x), double(at.y), double(at.width), double(at.height)};
}

// Gives the position relative to the origin of the parent's window geometry, using a zero
// rectangle when the parent set none. The subtraction is done as unsigned and cast back, so it
// wraps instead of overflowing; for example, at.x 10 and origin.x 30 give -20.
std::pair<double, double> bubble_position(const wayland::Surface& surface, const wayland::Surface& parent) {
    const wayland::Point at = surface.position();
    const wayland::Rect origin = parent.current().window_geometry.value_or(wayland::Rect{});
    return {double(std::int32_t(std::uint32_t(at.x) - std::uint32_t(origin.x))),
            double(std::int32_t(std::uint32_t(at.y) - std::uint32_t(origin.y)))};
}

// Returns the committed buffer's size in surface coordinates after the state's mapping. It is
// empty when no buffer is attached or the buffer has no usable size.
std::optional<std::pair<double, double>> committed_size(const wayland::SurfaceState& state) {
    if (!state.buffer) return std::nullopt;
    const auto usable = surface_commit::usable_size(state.buffer->get());
    if (!usable) return std::nullopt;
    const auto [width, height] =
        surface_commit::surface_size(surface_commit::Mapping::of(state), usable->first, usable->second);
    return std::pair(double(width), double(height));
}

// Follows popup parents up to the first surface that is not a popup or whose popup has no parent.
// A surface that is not a popup is returned as is.
const wayland::Surface& window_under_menus(const wayland::Surface& surface) {
    const wayland::Surface* at = &surface;
    while (const wayland::Popup* popup = at->popup()) {
        const wayland::Surface* parent = popup->parent();
        if (parent == nullptr) break;
        at = parent;
    }
    return *at;
}

// Adds up the last configured geometry offsets of each popup from this surface downward, giving
// the chain's offset from the window under the menus. A surface that is not a popup gives (0,0),
// and each sum saturates at the int32 limits.
wayland::Point menu_offset(const wayland::Surface& surface) {
    wayland::Point offset;
    const wayland::Surface* at = &surface;
    while (at != nullptr) {
        const wayland::Popup* popup = at->popup();
        if (popup == nullptr) break;
        const wayland::Rect decided = popup->last_configured().geometry;
        offset = {saturated(std::int64_t(offset.x) + decided.x), saturated(std::int64_t(offset.y) + decided.y)};
        at = popup->parent();
    }
    return offset;
}

// Expresses the display relative to the window's top-left plus the menu offset. For example, a
// display at x 1920, window left 2000 and offset 50 gives x = 1920 - 2050 = -130. The check
// requires the display's far edge to fit an int32.
wayland::Rect screen_target(const Advertised& display, const Bounds& window, wayland::Point offset) {
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    check(std::int64_t(display.position.x) + display.size.width <= largest &&
              std::int64_t(display.position.y) + display.size.height <= largest,
          "a display's far edge fits a coordinate");
    return {coordinate(double(display.position.x) - (window.left + double(offset.x))),
            coordinate(double(display.position.y) - (window.top + double(offset.y))), display.size.width,
            display.size.height};
}

// Without a target, the positioner's own geometry is used unconstrained.
wayland::Rect placed_within(const wayland::Positioner& positioner, const std::optional<wayland::Rect>& target) {
    return target ? positioner.constrained(*target) : positioner.geometry();
}

}  // namespace popups

// The went callback receives the surface of a popup or bubble when it stops being shown to the
// host.
Popups::Popups(VelmoraCompositor& state, WindowTable& windows, std::function<void(const wayland::Surface&)> went)
    : state_(state), windows_(windows), went_(std::move(went)) {}

// The first configure already carries an on-screen geometry. A failed send is only logged, and
// place_window is still called afterwards.
void Popups::created(wayland::Popup& popup) {
    const wayland::Rect geometry = kept_on_screen(popup, popup.pending().positioner);
    popup.pending().geometry = geometry;
    auto sent = popup.send_configure();
    if (!sent) log::warn(shell_target, "could not configure a popup", {log::Field::plain("err", sent.error())});
    state_.place_window(popup.surface().resource(), std::nullopt);
}

// The popup is constrained to the display holding most of the bounds of the window under its
// parent's menus. It falls back to the unconstrained geometry when there is no parent, bounds_of
// is unset or yields nothing, or no display is found.
wayland::Rect Popups::kept_on_screen(const wayland::Popup& popup, const wayland::Positioner& positioner) const {
    std::optional<wayland::Rect> target;
    if (const wayland::Surface* parent = popup.parent()) {
        const std::optional<Bounds> window =
            bounds_of ? bounds_of(popups::window_under_menus(*parent)) : std::optional<Bounds>();
        if (window) {
            if (const auto display = state_.screens->holding_most_of(*window))
                target = popups::screen_target(*display, *window, popups::menu_offset(*parent));
        }
    }
    return popups::placed_within(positioner, target);
}

// Runs on every commit. A popup surface not yet in the window table is announced, which may do
// nothing until it has a buffer. A popup already told to the host then reports its committed
// geometry, and every message popup_moved returns goes out through tell_the_move.
void Popups::popup_step(wayland::Surface& surface) {
    if (surface.role() == "xdg_popup" && !windows_.contains(&surface) && surface.popup() != nullptr)
        announce(surface, *surface.popup());
    const auto told = std::find_if(told_.begin(), told_.end(),
                                   [&](const auto& entry) { return &entry.second->surface() == &surface; });
    if (told == told_.end()) return;
    const std::string id = told->first;
    const PopupPlace at = popups::committed_placement(surface);
    Messages moved = state_.hub->host.with(
        [&](Model& model) { return model.popup_moved(id, at.x, at.y, at.width, at.height); });
    for (protocol::HostMessage& message : moved) state_.tell_the_move(std::move(message));
}

// A popup is announced only once it has a non-null buffer and its parent is in the window table.
// Until then it stays out of the table, and popup_step retries on later commits. The grab flag
// tells the host whether this popup already took a grab.
void Popups::announce(wayland::Surface& surface, wayland::Popup& popup) {
    if (!surface.current().buffer || !*surface.current().buffer) return;
    const wayland::Surface* parent = popup.parent();
    if (parent == nullptr) return;
    const auto parent_entry = windows_.find(parent);
    if (parent_entry == windows_.end()) return;
    const std::string parent_id = parent_entry->second.id;
    const PopupPlace at = popups::committed_placement(surface);
    const bool grab = std::find(grabbed_.begin(), grabbed_.end(), &popup) != grabbed_.end();
    auto placed = state_.hub->host.with(
        [&](Model& model) { return model.popup_placed(parent_id, grab, at.x, at.y, at.width, at.height); });
    // An empty result from the model means nothing is recorded or sent.
    if (!placed) return;
    log::debug(popups_target, "popup mapped -> Host::popup_placed",
               {log::Field::text("app_id", placed->id), log::Field::text("parent", parent_id)});
    // Entering the window table stops popup_step from announcing again, and told_ maps the host id
    // to the popup for moves and destruction.
    windows_.insert_or_assign(&surface, WindowEntry{placed->id, Role::Popup});
    told_.emplace_back(placed->id, &popup);
    state_.frames->presentations.appeared(placed->id);
    state_.hub->tell(std::move(placed->message));
}

// Collects the children and the bubbles recorded with this surface as parent before placing, so
// former children are revisited and removed once they have no parent in the window table. Only the
// committing surface passes its committed size; the others keep their last width and height.
void Popups::place_the_bubbles(wayland::Surface& surface) {
    std::vector<wayland::Surface*> under = surface.children();
    for (const Bubble& bubble : bubbles_)
        if (bubble.parent == &surface) under.push_back(bubble.surface);
    place_a_bubble(surface, popups::committed_size(surface.current()));
    for (wayland::Surface* each : under) place_a_bubble(*each, std::nullopt);
}

// The size is given only for the committing surface. Without it, an existing bubble keeps its
// width and height and only its position is updated, while a subsurface that is not yet a bubble
// is left alone.
void Popups::place_a_bubble(wayland::Surface& surface, const std::optional<std::pair<double, double>>& size) {
    const auto bubble =
        std::find_if(bubbles_.begin(), bubbles_.end(), [&](const Bubble& b) { return b.surface == &surface; });
    const wayland::Surface* parent = surface.parent();
    const auto parent_entry = parent != nullptr ? windows_.find(parent) : windows_.end();
    // A bubble whose parent is gone, or is not a known window, is removed.
    if (parent_entry == windows_.end()) {
        if (bubble != bubbles_.end()) remove_bubble(bubble);
        return;
    }
    const auto [x, y] = popups::bubble_position(surface, *parent);
    if (bubble != bubbles_.end()) {
        const PopupPlace at{x, y, size ? size->first : bubble->placed.width, size ? size->second : bubble->placed.height};
        // Nothing is sent when both position and size are unchanged.
        if (at == bubble->placed) return;
        bubble->placed = at;
        const std::string id = bubble->id;
        Messages moved = state_.hub->host.with(
            [&](Model& model) { return model.popup_moved(id, at.x, at.y, at.width, at.height); });
        for (protocol::HostMessage& message : moved) state_.tell_the_move(std::move(message));
        return;
    }
    // A subsurface becomes a bubble only on a commit of its own with a buffer.
    if (!size) return;
    const std::string parent_id = parent_entry->second.id;
    const PopupPlace at{x, y, size->first, size->second};
    auto placed = state_.hub->host.with(
        [&](Model& model) { return model.popup_placed(parent_id, false, at.x, at.y, at.width, at.height); });
    if (!placed) return;
    log::debug(popups_target, "bubble mapped -> Host::popup_placed",
               {log::Field::text("app_id", placed->id), log::Field::text("parent", parent_id)});
    windows_.insert_or_assign(&surface, WindowEntry{placed->id, Role::Bubble});
    // The recorded parent lets parent_gone and owner_window_of find the bubble later.
    bubbles_.push_back(Bubble{placed->id, &surface, parent, at});
    state_.tell_the_move(std::move(placed->message));
}

void Popups::remove_bubble(std::vector<Bubble>::iterator bubble) {
    // The bubble is copied before erase invalidates the iterator, so went_ runs with the bubble
    // already out of bubbles_.
    const Bubble gone = *bubble;
    bubbles_.erase(bubble);
    log::debug(popups_target, "bubble hidden -> Host::app_closed", {log::Field::text("app_id", gone.id)});
    went_(*gone.surface);
}

// Only forgets the bubble; unlike remove_bubble, it does not call went_.
void Popups::surface_destroyed(const wayland::Surface& surface) {
    const auto bubble =
        std::find_if(bubbles_.begin(), bubbles_.end(), [&](const Bubble& b) { return b.surface == &surface; });
    if (bubble == bubbles_.end()) return;
    log::debug(popups_target, "bubble destroyed -> Host::app_closed", {log::Field::text("app_id", bubble->id)});
    bubbles_.erase(bubble);
}

void Popups::parent_gone(const wayland::Surface& parent) {
    // Each removal leaves the table again and may end bubbles of its own: search anew.
    for (;;) {
        const auto bubble =
            std::find_if(bubbles_.begin(), bubbles_.end(), [&](const Bubble& b) { return b.parent == &parent; });
        if (bubble == bubbles_.end()) return;
        remove_bubble(bubble);
    }
}

// With a valid serial, the popup joins the grab stack once, even if it grabs again, and receives
// keyboard focus. Otherwise the client is told the popup is done.
void Popups::grab(wayland::Popup& popup, std::uint32_t serial) {
    check(state_.seat != nullptr, "the seat has a keyboard");
    // A client may take the keyboard only right after a press it was sent.
    if (!state_.seat->recent_press(popup.surface().client(), serial)) {
        log::warn(popups_target, "a popup grab without a recent press -> popup_done",
                  {log::Field::plain("serial", serial)});
        popup.send_popup_done();
        return;
    }
    if (std::find(grabbed_.begin(), grabbed_.end(), &popup) == grabbed_.end()) grabbed_.push_back(&popup);
    give_the_keyboard(&popup.surface());
}

// Unlike the first configure, this also stores the new positioner in the pending state, and it
// answers with the client's token.
void Popups::reposition(wayland::Popup& popup, const wayland::Positioner& positioner, std::uint32_t token) {
    const wayland::Rect geometry = kept_on_screen(popup, positioner);
    wayland::PopupState& pending = popup.pending();
    pending.geometry = geometry;
    pending.positioner = positioner;
    popup.send_repositioned(token);
}

// Reports the popup gone if the host had been told of it. If it held a grab, the keyboard passes
// to the previous grab on the stack or, with none left, to the window under its menus. It is
// cleared when that window is unknown.
void Popups::destroyed(wayland::Popup& popup) {
    const auto told =
        std::find_if(told_.begin(), told_.end(), [&](const auto& entry) { return entry.second == &popup; });
    if (told != told_.end()) {
        const std::string id = told->first;
        told_.erase(told);
        log::debug(shell_target, "popup destroyed -> Host::app_closed", {log::Field::text("app_id", id)});
        went_(popup.surface());
    }
    const auto grabbed = std::find(grabbed_.begin(), grabbed_.end(), &popup);
    if (grabbed == grabbed_.end()) return;
    const std::optional<std::string> under = window_under(popup);
    grabbed_.erase(grabbed);
    const wayland::Surface* next = nullptr;
    if (!grabbed_.empty()) {
        next = &grabbed_.back()->surface();
    } else if (under) {
        const auto window = std::find_if(windows_.begin(), windows_.end(),
                                         [&](const auto& entry) { return entry.second.id == *under; });
        if (window != windows_.end()) next = window->first;
    }
    give_the_keyboard(next);
}

// Climbs through parents that are popups known to the host and maps the first other surface to its
// window id. The result is empty when the chain reaches null or a surface outside the window
// table.
std::optional<std::string> Popups::window_under(const wayland::Popup& popup) const {
    const wayland::Surface* at = popup.parent();
    while (at != nullptr) {
        const auto told = std::find_if(told_.begin(), told_.end(),
                                       [&](const auto& entry) { return &entry.second->surface() == at; });
        if (told == told_.end()) break;
        at = told->second->parent();
    }
    if (at == nullptr) return std::nullopt;
    const auto entry = windows_.find(at);
    if (entry == windows_.end()) return std::nullopt;
    return entry->second.id;
}

void Popups::dismiss_the_menus() {
    // The stack is emptied first, then the popups are told they are done from the newest grab
    // down, so the top menu closes first.
    const std::vector<wayland::Popup*> menus = std::exchange(grabbed_, {});
    for (auto menu = menus.rbegin(); menu != menus.rend(); ++menu) (*menu)->send_popup_done();
}

void Popups::give_the_keyboard(const wayland::Surface* surface) {
    check(state_.seat != nullptr, "the seat has a keyboard");
    // A null surface clears keyboard focus.
    state_.seat->set_keyboard_focus(surface != nullptr ? surface->resource() : nullptr);
}

}  // namespace velmora::compositor

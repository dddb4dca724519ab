/*
 * Turns emulated input events into client requests, keeping per-session state between events.
 * translate dispatches on the event kind, drops non-finite coordinates and records held keys and
 * buttons. Relative motion starts from the last pointer position and is clamped to a display,
 * while absolute events and touches are mapped through jump_to from the desk's top-left corner.
 * Every position ends in point_at, which stores the pointer, picks the window under it and yields
 * a motion or a leave. A single touch is emulated as the left button, and let_go releases
 * everything still held when a session ends.
 */
#include "velmora/compositor/eis/translation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <type_traits>
#include <variant>

#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/text.hpp"

namespace velmora::compositor::eis::translation {

namespace {

namespace cr = client_request;

constexpr const char* log_target = "velmora_compositor::eis::translation";
// A touch presses and releases the left button.
constexpr std::uint32_t left_button = 272;
// Desk pixels a wheel detent scrolls.
constexpr double pixels_a_detent = 15;

// Callers rely on desk() never producing an empty display list.
const desk::Display& first_display(const desk::Desk& desk) {
    check(!desk.displays.empty(), "a desktop has a display, even a placeholder");
    return desk.displays.front();
}

// Half-open: a display covers x up to but not including x plus width, summed in double so nothing
// overflows; with x 0 and width 1920, 1919.5 is on it and 1920 is not.
bool on(const desk::Display& display, double x, double y) {
    return x >= display.x && x < static_cast<double>(display.x) + display.width && y >= display.y &&
           y < static_cast<double>(display.y) + display.height;
}

bool on_some(const desk::Desk& desk, double x, double y) {
    return std::any_of(desk.displays.begin(), desk.displays.end(),
                       [&](const desk::Display& display) { return on(display, x, y); });
}

// Half-open like displays, so a point on the shared edge of two adjacent windows belongs to just
// one of them.
bool contains(const desk::DeskWindow& window, double x, double y) {
    return x >= window.left && x < window.right && y >= window.top && y < window.bottom;
}

// The total order of doubles, in which NaNs have places of their own.
bool totally_less(double a, double b) {
    // For a negative value the shift gives all ones, shifted down to every bit but the sign, and
    // the xor flips those bits so more negative values get smaller keys; non-negative values keep
    // their bits. Thus -0.0 sorts before +0.0, negative NaNs below negative infinity and positive
    // NaNs above positive infinity.
    const auto key = [](double value) {
        auto bits = std::bit_cast<std::int64_t>(value);
        return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    return key(a) < key(b);
}

// Width times height, used only to prefer the smaller of two windows under the pointer.
double area(const desk::DeskWindow& window) { return (window.right - window.left) * (window.bottom - window.top); }

bool finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

// A release counts whether or not the code was held.
void hold(std::set<std::uint32_t>& held, std::uint32_t code, bool pressed) {
    if (pressed) {
        held.insert(code);
    } else {
        held.erase(code);
    }
}

}  // namespace

Requests Input::translate(const Emulated& event, const desk::Desk& desk) {
    return std::visit(
        [&](const auto& e) -> Requests {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, emulated::Motion>) {
                // Non-finite motion is dropped whole, leaving pointer and target as they were.
                if (!finite(e.dx, e.dy)) return {};
                return motion(e.dx, e.dy, desk);
            } else if constexpr (std::is_same_v<E, emulated::MotionAbsolute>) {
                if (!finite(e.x, e.y)) return {};
                return jump_to(e.x, e.y, desk);
            } else if constexpr (std::is_same_v<E, emulated::Button>) {
                hold(buttons_, e.button, e.pressed);
                // The button request goes out whether or not the held set changed.
                return {cr::PointerButton{.button = e.button, .pressed = e.pressed}};
            } else if constexpr (std::is_same_v<E, emulated::Axis>) {
                if (!finite(e.dx, e.dy)) return {};
                return {cr::PointerAxis{.dx = e.dx, .dy = e.dy, .v120_x = 0, .v120_y = 0}};
            } else if constexpr (std::is_same_v<E, emulated::AxisDiscrete>) {
                // A detent is 120 units, so x120 of 120 scrolls 15 pixels and 60 scrolls 7.5; the
                // raw counts are passed along too.
                return {cr::PointerAxis{.dx = e.x120 / 120.0 * pixels_a_detent,
                                        .dy = e.y120 / 120.0 * pixels_a_detent,
                                        .v120_x = e.x120,
                                        .v120_y = e.y120}};
            } else if constexpr (std::is_same_v<E, emulated::Key>) {
                hold(keys_, e.keycode, e.pressed);
                return {cr::Key{.keycode = e.keycode, .pressed = e.pressed}};
            } else if constexpr (std::is_same_v<E, emulated::TouchDown>) {
                // Only one touch is emulated at a time; another slot going down while one is held
                // is ignored.
                if (touch_ || !finite(e.x, e.y)) return {};
                return touch_down(e.slot, e.x, e.y, desk);
            } else if constexpr (std::is_same_v<E, emulated::TouchMotion>) {
                // Comparing the optional with the slot also rejects motion when no touch is held.
                if (touch_ != e.slot || !finite(e.x, e.y)) return {};
                return jump_to(e.x, e.y, desk);
            } else {
                static_assert(std::is_same_v<E, emulated::TouchUp>);
                if (touch_ != e.slot) return {};
                touch_.reset();
                // Dropping the left button from the held set keeps let_go from releasing it a
                // second time.
                buttons_.erase(left_button);
                return {cr::PointerButton{.button = left_button, .pressed = false}};
            }
        },
        event);
}

Requests Input::motion(double dx, double dy, const desk::Desk& desk) {
    const desk::Display& first = first_display(desk);
    // With no pointer yet, relative motion starts from the centre of the first display: x 0 with
    // width 1920 gives 960.
    const auto base = pointer_.value_or(std::pair{(first.x + (static_cast<double>(first.x) + first.width)) / 2,
                                                  (first.y + (static_cast<double>(first.y) + first.height)) / 2});
    const double bx = base.first;
    const double by = base.second;
    const double x = bx + dx;
    const double y = by + dy;
    // A position on any display passes unchanged, including a move from one display onto another.
    if (on_some(desk, x, y)) return point_at(x, y, desk.windows);
    // Off the desk: kept on the display it left.
    const auto held = std::find_if(desk.displays.begin(), desk.displays.end(),
                                   [&](const desk::Display& display) { return on(display, bx, by); });
    // If the starting point itself lies on no display, the first display is used for clamping.
    const desk::Display& display = held != desk.displays.end() ? *held : first;
    // The last pixel inside, so x 0 with width 1920 clamps x to at most 1919.
    const double right = static_cast<double>(display.x) + display.width - 1;
    const double bottom = static_cast<double>(display.y) + display.height - 1;
    // max after min: a display without width keeps its left edge rather than nothing.
    return point_at(std::max<double>(display.x, std::min(x, right)), std::max<double>(display.y, std::min(y, bottom)),
                    desk.windows);
}

Requests Input::touch_down(std::uint32_t slot, double x, double y, const desk::Desk& desk) {
    touch_ = slot;
    // The pointer moves to the touch before the press is appended, so the press follows the
    // motion.
    Requests out = jump_to(x, y, desk);
    buttons_.insert(left_button);
    out.emplace_back(cr::PointerButton{.button = left_button, .pressed = true});
    return out;
}

Requests Input::jump_to(double x, double y, const desk::Desk& desk) {
    // Absolute coordinates count from the top-left of all displays: with displays at x -1280 and
    // 0, an x of 100 becomes desk x -1180.
    std::int32_t left = std::numeric_limits<std::int32_t>::max();
    std::int32_t top = std::numeric_limits<std::int32_t>::max();
    for (const desk::Display& display : desk.displays) {
        left = std::min(left, display.x);
        top = std::min(top, display.y);
    }
    const double desk_x = x + left;
    const double desk_y = y + top;
    // A point in a gap between displays or beyond them is dropped with a warning; pointer and
    // target stay as they were.
    if (!on_some(desk, desk_x, desk_y)) {
        log::warn(log_target, "an EIS client pointed off every display",
                  {log::Field::plain("x", text::shortest_decimal(x)), log::Field::plain("y", text::shortest_decimal(y))});
        return {};
    }
    return point_at(desk_x, desk_y, desk.windows);
}

Requests Input::point_at(double x, double y, const std::vector<desk::DeskWindow>& windows) {
    // The position is kept even when no window lies under it, so the next relative motion starts
    // here.
    pointer_ = std::pair{x, y};
    const desk::DeskWindow* chosen = nullptr;
    for (const desk::DeskWindow& window : windows) {
        if (!contains(window, x, y)) continue;
        // Among windows containing the point, a focused one beats an unfocused one; between equals
        // the smaller area wins, and on a tie the earlier window stays.
        if (chosen == nullptr) {
            chosen = &window;
        } else if (window.focused != chosen->focused) {
            if (window.focused) chosen = &window;
        } else if (totally_less(area(window), area(*chosen))) {
            chosen = &window;
        }
    }
    if (chosen == nullptr) {
        const bool was_over = target_.has_value();
        target_.reset();
        // A leave is sent once, on moving off the last window; further moves over nothing send
        // nothing.
        if (was_over) return {cr::PointerLeave{}};
        return {};
    }
    target_ = chosen->app_id;
    // Coordinates become window-relative: desk x 500 over a window with left 300 gives x 200.
    return {cr::PointerMotion{.app_id = chosen->app_id, .x = x - chosen->left, .y = y - chosen->top, .moved = true}};
}

Requests Input::let_go() {
    touch_.reset();
    Requests out;
    // exchange empties each set as its codes are read, in ascending order, keys before buttons;
    // the pointer position itself is kept.
    for (const std::uint32_t key : std::exchange(keys_, {})) out.emplace_back(cr::Key{.keycode = key, .pressed = false});
    for (const std::uint32_t button : std::exchange(buttons_, {}))
        out.emplace_back(cr::PointerButton{.button = button, .pressed = false});
    if (std::exchange(target_, std::nullopt)) out.emplace_back(cr::PointerLeave{});
    return out;
}

}  // namespace velmora::compositor::eis::translation

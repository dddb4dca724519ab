// The engine's resize requests as configures of the windows' toplevels, and the number of the
// request each committed frame answers.
#include "velmora/compositor/windows/configure_answers.hpp"

#include <algorithm>
#include <limits>

#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* windows_target = "velmora_compositor::windows";
constexpr const char* pump_target = "velmora_compositor::engine_pump";

using configure_answers::Resize;

// Clamps to the int32 range: 3000000000 becomes 2147483647.
std::int32_t logical(std::uint32_t length) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(length, std::numeric_limits<std::int32_t>::max()));
}

// Negative lengths become 0.
std::uint32_t pixels(std::int32_t length) { return static_cast<std::uint32_t>(std::max(length, 0)); }

}  // namespace

void Windows::engine_configured(const std::string& id, std::uint32_t width, std::uint32_t height,
                                const event::Configure& configure) {
    // A menu keeps the size its positioner gave it.
    const auto& menus = popups_.told();
    // Any id the popups have told is a menu and ignores engine sizes.
    if (std::any_of(menus.begin(), menus.end(), [&id](const auto& menu) { return menu.first == id; })) return;
    wayland::Toplevel* toplevel = toplevel_for(id);
    if (toplevel == nullptr) {
        log::debug(pump_target, "the engine configured an app with no toplevel", {log::Field::text("app_id", id)});
        return;
    }
    log::debug(pump_target, "engine configure -> client",
               {log::Field::text("app_id", id), log::Field::plain("width", width), log::Field::plain("height", height)});
    const configure_answers::Size size{logical(width), logical(height)};
    // Without a box the size goes straight out, and no answer is tracked.
    if (!configure.box) {
        toplevel->pending().size = wayland::Size{size.width, size.height};
        toplevel->send_pending_configure();
        return;
    }
    const Resize resize{*configure.box, {pixels(configure.width), pixels(configure.height)}, size};
    // operator[] creates the window's answer tracker on its first boxed configure. It decides
    // whether to send now, later by a deadline, or neither.
    const configure_answers::Asked asked =
        configure_answers_[id].asked(resize, std::chrono::steady_clock::now());
    if (std::holds_alternative<configure_answers::asked::Now>(asked)) {
        send_resize(id, *toplevel, resize);
    } else if (const auto* later = std::get_if<configure_answers::asked::Later>(&asked)) {
        resize_when_overdue(id, later->deadline);
    }
}

void Windows::send_resize(const std::string& id, wayland::Toplevel& toplevel, const Resize& resize) {
    toplevel.pending().size = wayland::Size{resize.size.width, resize.size.height};
    const std::uint32_t serial = toplevel.send_configure();
    const auto answers = configure_answers_.find(id);
    // Every caller reaches this after a tracker exists for the id: engine_configured creates it,
    // and the other two found one.
    if (answers == configure_answers_.end()) invariant_broken("a resize comes from the window's configure answers");
    // The shell waits for the frame that shows a new size; the size last sent again is awaited
    // as it was.
    if (answers->second.sent(serial, resize, std::chrono::steady_clock::now()))
        frames_.presentations.resized(id, resize.number);
}

void Windows::resize_when_overdue(const std::string& id, Instant deadline) {
    // A counter key lets each timer's handler remove its own entry from overdue_timers_.
    const std::uint64_t key = next_overdue_timer_++;
    auto timer = state_.loop.insert_timer(deadline, [this, key, id](Instant) {
        // The handler outlives its own registration while it runs.
        overdue_timers_.erase(key);
        the_resize_is_overdue(id);
        return TimeoutAction::drop();
    });
    check(timer.ok(), "the compositor's own loop takes a timer");
    overdue_timers_.emplace(key, std::move(timer).value());
}

void Windows::the_resize_is_overdue(const std::string& id) {
    // Nothing is sent if the tracker has nothing overdue, or if the window is gone by the
    // deadline.
    std::optional<Resize> taken;
    if (const auto answers = configure_answers_.find(id); answers != configure_answers_.end())
        taken = answers->second.overdue(std::chrono::steady_clock::now());
    wayland::Toplevel* toplevel = toplevel_for(id);
    if (!taken || toplevel == nullptr) return;
    log::debug(windows_target, "a client did not answer its last resize in time", {log::Field::text("app_id", id)});
    send_resize(id, *toplevel, *taken);
}

// Runs on each toplevel commit. A resize held back until the client acked an earlier configure
// goes out now.
void Windows::answer_the_configure(const std::string& id, wayland::Toplevel& toplevel) {
    const auto answers = configure_answers_.find(id);
    if (answers == configure_answers_.end()) return;
    if (auto held = answers->second.answered(toplevel.current_serial())) send_resize(id, toplevel, *held);
}

configure_answers::AnsweredBox Windows::answered_box(const wayland::Surface& surface, const std::string& id,
                                                     Role role) {
    using configure_answers::AnsweredBox;
    // A popup reports its positioner geometry with no resize number.
    if (role == Role::Popup && surface.popup() != nullptr) {
        const wayland::Rect geometry = surface.popup()->pending().geometry;
        return AnsweredBox{configure_answers::no_resize, configure_answers::Size{geometry.width, geometry.height},
                           std::nullopt};
    }
    // Anything else that is not a live toplevel reports neither a number nor a size.
    if (role != Role::Toplevel || surface.toplevel() == nullptr)
        return AnsweredBox{configure_answers::no_resize, std::nullopt, std::nullopt};
    const wayland::Toplevel& toplevel = *surface.toplevel();
    std::optional<configure_answers::Size> size;
    // 0 by 0 leaves the size to the client.
    if (const wayland::Size configured = toplevel.current().size; configured.width != 0 || configured.height != 0)
        size = configure_answers::Size{configured.width, configured.height};
    const auto answers = configure_answers_.find(id);
    // A toplevel the engine never resized by box answers number 0.
    if (answers == configure_answers_.end()) return AnsweredBox{0, size, std::nullopt};
    // Maps the serial the client last acked to the request number and pixel size it answers.
    const configure_answers::NumberFor answered = answers->second.number_for(toplevel.current_serial());
    return AnsweredBox{answered.number, size, answered.pixels};
}

// Drops every tracker. The next boxed configure of each window starts a new one.
void Windows::forget_the_configure_answers() { configure_answers_.clear(); }

}  // namespace velmora::compositor

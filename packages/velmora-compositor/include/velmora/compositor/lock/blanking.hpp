#pragma once
// The idle clock at work on the event loop: presence, the clock's timer, idle inhibitors and the
// portal's hold, and what they do to the shells, the screens and the lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/compositor/lock/idle.hpp"
#include "velmora/wayland/weak_resource.hpp"

struct wl_resource;

namespace velmora::compositor {

// What the idle clock does to the rest of the desktop.
struct BlankingEffects {
    std::function<void(std::string_view why)> shut_the_desk;
    // `idle` to the pages: whether the screens are dark.
    std::function<void(bool dark)> tell_idle;
    // When the screens go dark, to the pages that listen; none: not soon.
    std::function<void(std::optional<lock::Instant> blanks_at)> warn;
    // The connectors on or off as the clock's phase says, and the portals' screensaver flag.
    std::function<void()> state_the_connectors;
    // The surfaces of the desktop's application windows, as they are now.
    std::function<std::vector<wl_resource*>()> window_surfaces;
    std::function<std::size_t()> connectors;
};

// Surfaces that carry an idle inhibitor, once per inhibitor, in the order they were made. They
// are kept whether or not a clock runs, so a clock that starts later knows them.
class IdleInhibitors {
public:
    void add(wl_resource* surface);
    // The first entry of this surface; false when there is none.
    bool remove(wl_resource* surface);
    // Drops the entries whose surface is gone; whether any was.
    bool drop_the_gone();
    // Some inhibitor sits on one of these surfaces.
    bool hold(const std::vector<wl_resource*>& window_surfaces) const;
    std::size_t size() const { return surfaces_.size(); }

private:
    std::vector<wayland::WeakResource> surfaces_;
};

class Blanking {
public:
    Blanking(lock::Clock clock, BlankingEffects effects) : clock_(std::move(clock)), effects_(std::move(effects)) {}

    const std::optional<Idle>& idle() const { return idle_; }
    bool dark() const { return idle_ && idle_->phase == IdlePhase::Dark; }
    const IdleInhibitors& inhibitors() const { return inhibitors_; }

    // The clock of the configuration's idle section, at start-up.
    void start(const config::IdleConfig& idle);
    // The clock starts over from a reloaded section; dark screens come back on.
    void reset(const config::IdleConfig& idle);
    // How long until the timer must fire; only while there is a clock.
    std::chrono::nanoseconds next_check() const;

    // The timer: locks, warns and blanks as due; how long until it fires again.
    std::chrono::nanoseconds came_round();
    // Somebody is at the desktop.
    void keep_the_desktop_awake();
    void lock_if_nobody_is_here(std::string_view why);
    void tell_the_shells_how_soon_the_screens_blank();

    void inhibitor_made(wl_resource* surface);
    void inhibitor_destroyed(wl_resource* surface);
    // After each dispatch of client requests.
    void after_dispatch();
    void portal_hold(bool held);
    void windows_changed(std::string_view why);

private:
    bool held() const;
    std::optional<IdleChange> settle();
    enum class TellIdle : bool { No, Yes };
    void inhibitors_changed(std::optional<IdleChange> change, std::string_view why, TellIdle tell = TellIdle::No);

    lock::Clock clock_;
    BlankingEffects effects_;
    std::optional<Idle> idle_;
    IdleInhibitors inhibitors_;
    bool portal_hold_ = false;
};

}  // namespace velmora::compositor

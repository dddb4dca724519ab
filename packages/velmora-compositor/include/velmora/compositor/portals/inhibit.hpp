#pragma once
// The Inhibit portal: applications hold off logout, user switching, suspend (shown to the
// shell as held queue entries) and idle blanking (counted, told to the event loop on the
// first hold and after the last), and follow the screensaver state through monitor sessions.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/dbus/interface.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::portals {

class PortalBus;
class Queue;
class Sessions;

// The live idle holds and monitor sessions; one for the desktop, shared with the hub.
class Inhibitors {
public:
    // Once; a second breaks "idle inhibitors have one listener". Told true when the first idle
    // hold starts and false when the last ends, from the thread that changed the count.
    void hold_idle_through(std::function<void(bool)> listener);
    // Counts an idle hold in (true) or out (false).
    void idle_inhibited(bool held);

    void monitor(std::string session_handle);
    void unmonitor(const std::string& session_handle);
    std::vector<std::string> monitors() const;

private:
    mutable std::mutex monitors_lock_;
    std::vector<std::string> monitors_;
    std::mutex holds_lock_;
    std::size_t idle_holds_ = 0;
    std::once_flag listened_;
    std::function<void(bool)> listener_;
};

// Inhibitions held at once by one caller (as callers.hpp counts them: a process however many
// connections it opens, an application behind the front end) and in all; each is a
// request object and, but for idle, an entry of the shell's dialog list.
inline constexpr std::size_t caller_inhibitions_limit = 8;
inline constexpr std::size_t inhibitions_limit = 64;

class Inhibit {
public:
    // What one inhibition holds, given back once: by its application's Close, or when the
    // connection that asked for it leaves the bus.
    struct Held {
        std::string caller;  // as its place is counted
        std::string sender;
        std::optional<std::uint32_t> item;
        bool holds_idle = false;
    };

    Inhibit(std::shared_ptr<Queue> queue, std::shared_ptr<Inhibitors> inhibitors, std::shared_ptr<Sessions> sessions)
        : queue_(std::move(queue)), inhibitors_(std::move(inhibitors)), sessions_(std::move(sessions)) {}

    // The screensaver state: each monitor hears StateChanged when it changed. A signal that
    // cannot be sent is passed over.
    void screensaver(PortalBus& bus, bool active);

    const std::shared_ptr<Queue>& queue() const { return queue_; }
    const std::shared_ptr<Inhibitors>& inhibitors() const { return inhibitors_; }
    const std::shared_ptr<Sessions>& sessions() const { return sessions_; }

    // A place for one more inhibition of `caller`; false past its share or the whole.
    bool take_place(const std::string& caller);
    void give_place(const std::string& caller);

    // The inhibition served at `handle`, until released.
    void keep(std::string handle, Held held);
    // The inhibition at `handle`, once; none when it is not (or no longer) kept.
    std::optional<Held> release(const std::string& handle);
    // The handles of the inhibitions `sender` asked for.
    std::vector<std::string> handles_of(const std::string& sender);

private:
    std::map<std::string, std::size_t> places_;
    std::map<std::string, Held> kept_;
    std::size_t held_ = 0;
    std::shared_ptr<Queue> queue_;
    std::shared_ptr<Inhibitors> inhibitors_;
    std::shared_ptr<Sessions> sessions_;
    std::mutex lock_;
    bool screensaver_active_ = false;
};

dbus::Interface inhibit_interface(std::shared_ptr<Inhibit> inhibit, std::weak_ptr<PortalBus> bus);

// `sender` left the bus: its inhibitions are given back and their requests taken down, as its
// Close would. On the connection's thread.
void close_inhibitions_of(Inhibit& inhibit, PortalBus& bus, const std::string& sender);

}  // namespace velmora::compositor::portals

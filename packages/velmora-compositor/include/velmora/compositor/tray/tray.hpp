#pragma once
// The system tray: the status-notifier watcher on a bus connection of its own, the items
// that register with it, their reads, icons and clicks, all on one thread that hands the
// whole item list on after every event.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/compositor/loop/thread_channel.hpp"
#include "velmora/dbus/connection.hpp"
#include "velmora/host/tray/item.hpp"
#include "velmora/host/tray/reads.hpp"
#include "velmora/host/tray/registry.hpp"
#include "velmora/protocol/chrome_message.hpp"
#include "velmora/protocol/desktop_state.hpp"

namespace velmora::compositor {

namespace tray {

inline constexpr const char* target = "velmora_compositor::tray";
inline constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
inline constexpr const char* watcher_path = "/StatusNotifierWatcher";
inline constexpr const char* item_interface = "org.kde.StatusNotifierItem";

// RegisterStatusNotifierItem, from the watcher's method.
struct Register {
    std::string service;
    std::string sender;
};
// A signal of an item.
struct Changed {
    std::string sender;
    std::string path;
};
// A bus name's new owner; empty when the name is gone.
struct Owner {
    std::string name;
    std::string owner;
};
// A read's outcome: the item's properties or the error of the call.
struct Landed {
    std::string id;
    std::uint64_t number = 0;
    std::variant<dbus::VariantMap, dbus::Error> result;
};
// The shell's click, by the item's public name.
struct Click {
    std::string id;
    protocol::TrayAction action = protocol::TrayAction::Primary;
};
struct Retheme {
    std::optional<std::string> theme;
};
using Event = std::variant<Register, Changed, Owner, Landed, Click, Retheme>;

using Tell = std::function<void(std::vector<protocol::TrayItem>)>;

// What the watcher object answers; the tray thread replaces `items`.
struct Watcher {
    explicit Watcher(ThreadSender<Event> events) : events(std::move(events)) {}

    ThreadSender<Event> events;
    std::mutex lock;
    std::vector<std::string> items;
};

dbus::Interface watcher_interface(std::shared_ptr<Watcher> watcher);

// Everything the tray thread owns.
struct Hosting {
    dbus::Connection& bus;
    ThreadSender<Event> events;
    std::shared_ptr<Watcher> watcher;
    host::tray::TrayIcons icons;
    host::tray::Registry registry;
    host::tray::Reads reads;
    Tell tell;

    void handle(Event event);
    void read(const std::string& id);
    void start(const std::string& id, std::uint64_t number);
    void landed(Landed landed);
    // The watcher's list, PropertiesChanged and the (un)registration signal.
    void listed(const std::optional<std::string>& registered, const std::optional<std::string>& unregistered);
    void activate(const std::string& id, protocol::TrayAction action);
};

// An item signal as an event, when it names its sender and path.
std::optional<Event> changed(const dbus::Message& message);
// Whether the error is the tray connection's own time-out.
bool timed_out(const dbus::Error& error);

// The thread's body; an error when the tray could not be hosted.
Result<Unit, dbus::Error> answer(ThreadSender<Event> events, ThreadReceiver<Event> receiver,
                                 std::vector<std::filesystem::path> dirs, std::optional<std::string> theme,
                                 const Tell& tell);

}  // namespace tray

// The handle to the tray thread; posts never block and are dropped once it has ended.
class Tray {
public:
    Tray(std::vector<std::filesystem::path> data_dirs, std::optional<std::string> icon_theme, tray::Tell tell);

    void activate(std::string id, protocol::TrayAction action) const;
    void retheme(std::optional<std::string> icon_theme) const;

private:
    ThreadSender<tray::Event> events_;
};

}  // namespace velmora::compositor

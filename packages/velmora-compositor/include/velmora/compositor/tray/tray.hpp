#pragma once
// The system tray: the status-notifier watcher on a bus connection of its own, the items
// that register with it, their reads, icons and clicks, all on one thread that hands the
// whole item list on after every event. Icons are drawn on a worker of their own, since an
// item's icon folder (and its theme index) is the item's choice.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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

// Registrations past these are refused with LimitsExceeded, so that the list every change
// sends stays bounded: an item writes at most 180 KiB of JSON (its icon at most 171 KiB),
// the whole list at most 64 of those, about 11.3 MiB.
inline constexpr std::size_t most_items_per_connection = 8;
inline constexpr std::size_t most_items = 64;
// A service is a bus name (at most 255 bytes) and an object path.
inline constexpr std::size_t service_limit = 1024;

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
// What the icon worker made of a read; `number` is the read's.
struct Drawn {
    std::string id;
    std::uint64_t number = 0;
    std::optional<protocol::TrayItem> item;
};
using Event = std::variant<Register, Changed, Owner, Landed, Click, Retheme, Drawn>;

// Work for the icon worker, done in order.
struct Drawing {
    std::string id;
    std::uint64_t number = 0;
    std::string shown;
    std::string bus;
    host::tray::Properties properties;
};
using Job = std::variant<Drawing, Retheme>;

// The icon worker's body: draws until the tray thread lets go of its sender.
void draw(ThreadReceiver<Job> jobs, const ThreadSender<Event>& events, host::tray::TrayIcons icons);

using Tell = std::function<void(std::vector<protocol::TrayItem>)>;

// What the watcher object answers; the tray thread replaces `items` and `held`.
struct Watcher {
    explicit Watcher(ThreadSender<Event> events) : events(std::move(events)) {}

    ThreadSender<Event> events;
    std::mutex lock;
    std::vector<std::string> items;
    // By connection: the registrations the tray thread holds, and those queued for it.
    std::map<std::string, std::size_t> held;
    std::map<std::string, std::size_t> queued;
    std::size_t queued_in_all = 0;

    // With `lock` held: why a registration by `sender` is refused, if it is.
    std::optional<std::string> refusal(const std::string& sender) const;
};

dbus::Interface watcher_interface(std::shared_ptr<Watcher> watcher);

// Everything the tray thread owns.
struct Hosting {
    dbus::Connection& bus;
    ThreadSender<Event> events;
    std::shared_ptr<Watcher> watcher;
    ThreadSender<Job> drawer;
    host::tray::Registry registry;
    host::tray::Reads reads;
    Tell tell;
    // By item: the one drawing the worker has, and the latest read waiting for it to finish,
    // so the worker's queue holds at most one job an item however often an item changes.
    struct InFlight {
        std::uint64_t number = 0;
        bool wanted = true;  // false once a later read failed
    };
    std::map<std::string, InFlight> drawing;
    std::map<std::string, Drawing> waiting;

    void handle(Event event);
    void read(const std::string& id);
    void start(const std::string& id, std::uint64_t number);
    void landed(Landed landed);
    void drawn(Drawn drawn);
    void send(Drawing job);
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

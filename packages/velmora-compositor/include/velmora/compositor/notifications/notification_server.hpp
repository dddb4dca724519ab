#pragma once
// The desktop's notification server: the shared store behind one lock, the
// org.freedesktop.Notifications object on a bus connection of its own, and the thread that
// carries the shell's dismissals, clicks and replies back to the applications.
#include <atomic>
#include <chrono>
#include <cstddef>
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
#include "velmora/compositor/notifications/icon_drawer.hpp"
#include "velmora/dbus/connection.hpp"
#include "velmora/host/notifications/notifications.hpp"
#include "velmora/host/notifications/portal_notifications.hpp"
#include "velmora/protocol/desktop_state.hpp"

namespace velmora::compositor {

// Portal notifications one app may hold at once, so that one app cannot evict every other's.
inline constexpr std::size_t portal_notifications_limit = 32;

// Starts a command for the notification server, with the activation token it minted.
using Launcher = std::function<void(std::vector<std::string> command, std::string token)>;

namespace notifications {

inline constexpr const char* target = "velmora_compositor::notifications";
inline constexpr const char* bus_name = "org.freedesktop.Notifications";
inline constexpr const char* object_path = "/org/freedesktop/Notifications";
inline constexpr const char* interface_name = "org.freedesktop.Notifications";

using Listener = std::function<void(std::vector<protocol::Notification>)>;
using PortalListener = std::function<void(host::portal_notifications::Invoked, std::string token)>;

// Everything that uses notifications shares this. `lock` covers the store and the portal's
// records, and is held while the listener runs (which takes the desktop model's lock inside).
struct Store {
    explicit Store(host::notifications::Notifications notifications) : notifications(std::move(notifications)) {}

    std::mutex lock;
    host::notifications::Notifications notifications;
    std::vector<host::portal_notifications::Owned> portal_records;
    std::optional<Listener> listener;
    // Set once as the store is made: icons are made here, never under `lock`, and their
    // names looked up only in the drawer's theme.
    std::optional<IconDrawer> drawer;

    // Under `lock`: the size of the last list published.
    std::size_t published = 0;
    std::atomic<bool> shrunk = false;
    // Notification thread only.
    std::chrono::steady_clock::time_point given_back;
    int gives_left = 0;

    // Its own lock: it is called with the store's lock let go.
    std::mutex portal_listener_lock;
    std::optional<PortalListener> portal_listener;

    // With `lock` held: the whole list to the listener, if there is one.
    void publish();
    // The memory that notifications which left held (and the lists that carried them) is
    // handed back to the system at most this often, on the notification thread, and again for
    // a few pauses after: the pages' writers free their copies of the longer lists later.
    static constexpr std::chrono::seconds give_back_pause{1};
    static constexpr int gives_after_a_shrink = 3;
    void give_back_if_due();
    // With `lock` held: drops the portal's records of the id; false when it had none.
    bool forget_portal_records(std::uint32_t id);
    // With `lock` held: drops the portal's records of notifications the store holds no more.
    void forget_closed_portal_records();
    // With `lock` let go: queues the icon of a notification just admitted, if it names one.
    void draw(host::notifications::Admitted admitted);
};

struct Dismiss {
    std::vector<std::uint32_t> ids;
};
struct Invoke {
    std::uint32_t id = 0;
    std::string action;
    std::string token;
};
struct Reply {
    std::uint32_t id = 0;
    std::string text;
};
// A portal notification evicted a notification of the bus.
struct Expired {
    std::uint32_t id = 0;
};
using Event = std::variant<Dismiss, Invoke, Reply, Expired>;

// What the thread needs to start a quit application again.
struct Starting {
    std::vector<std::filesystem::path> applications;
    Launcher launch;

    void start(const std::string& desktop_entry, const std::string& token) const;
};

// The org.freedesktop.Notifications object. `bus` is the connection that serves it; handlers
// only run on that connection's thread, which ends before the connection goes.
dbus::Interface server_interface(std::shared_ptr<Store> store, dbus::Connection* bus);

// The thread's body: connects, serves, takes the name, then handles events until every
// handle is gone. An error when this desktop could not become the server.
Result<Unit, dbus::Error> answer(ThreadReceiver<Event> events, const Starting& starting,
                                 const std::shared_ptr<Store>& store);

// The wall clock in milliseconds since the Unix epoch.
std::uint64_t now_ms();

// Emits NotificationClosed(id, reason), logging a failure.
void closed(dbus::Connection& bus, std::uint32_t id, std::uint32_t reason);
// Whether the name has an owner; true when that cannot be found out.
bool owned(dbus::Connection& bus, const std::string& name);
// Handles one shell click on the thread.
void invoke(dbus::Connection& bus, const Starting& starting, Store& store, const Invoke& event);

}  // namespace notifications

// The handle: copies share the store and post to the same thread.
class NotificationServer {
public:
    using Listener = notifications::Listener;

    // Builds the store and starts the thread, which takes the bus name in the background.
    NotificationServer(std::vector<std::filesystem::path> data_dirs, std::optional<std::string> icon_theme,
                       Launcher launch);

    // Called at once with the notifications held now, then at every change.
    void listen(Listener listener);

    // Posted to the notification thread; nothing comes back.
    void dismiss(std::vector<std::uint32_t> ids) const;
    // The token is handed to the application with the action, to raise its window with.
    void invoke(std::uint32_t id, std::string action, std::string token) const;
    void reply(std::uint32_t id, std::string text) const;

    // Later notifications look their icon names up in this theme.
    void retheme(std::optional<std::string> icon_theme) const;

    // The Notification portal's side. `request` carries what the portal sends (its urgency,
    // icon and flat actions); `buttons` say what each action key means to the portal. A
    // notification of the same app and portal id is replaced. Gives the store's id, or 0 when
    // the app already holds portal_notifications_limit others.
    std::uint32_t add_from_portal(std::string app_id, std::string portal_id, host::notifications::Notify request,
                                  std::vector<host::portal_notifications::Button> buttons) const;
    // False when the portal holds no such notification.
    bool remove_from_portal(const std::string& app_id, const std::string& portal_id) const;
    // Installed once by the portal service; runs on the notification thread.
    void listen_for_portal_actions(notifications::PortalListener listener) const;

    const std::shared_ptr<notifications::Store>& store() const { return store_; }

private:
    ThreadSender<notifications::Event> events_;
    std::shared_ptr<notifications::Store> store_;
};

}  // namespace velmora::compositor

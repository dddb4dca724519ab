#include "velmora/compositor/notifications/notification_server.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor {

namespace notifications {

void Store::publish() {
    const std::size_t held = notifications.entries().size();
    if (held < published) shrunk = true;
    published = held;
    if (listener) (*listener)(notifications.list());
}

void Store::give_back_if_due() {
    const auto now = std::chrono::steady_clock::now();
    if (shrunk.exchange(false)) gives_left = gives_after_a_shrink;
    if (gives_left == 0 || now - given_back < give_back_pause) return;
    --gives_left;
    given_back = now;
    // Freed blocks stay with the allocator otherwise: one burst of large notifications would
    // keep the desktop's memory up for good.
    ::malloc_trim(0);
}

bool Store::forget_portal_records(std::uint32_t id) {
    return std::erase_if(portal_records, [id](const auto& record) { return record.store_id == id; }) > 0;
}

void Store::forget_closed_portal_records() {
    std::erase_if(portal_records, [this](const auto& record) { return notifications.find(record.store_id) == nullptr; });
}

void Store::draw(host::notifications::Admitted admitted) {
    const std::uint32_t id = admitted.notified.id;
    if (!admitted.sources || drawer->draw(id, admitted.number, std::move(*admitted.sources))) return;
    // Not drawn: it goes without, rather than keep the icon of the one it replaced.
    std::lock_guard hold(lock);
    if (notifications.give_icon(id, admitted.number, std::nullopt)) publish();
}

std::uint64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    check(since.count() >= 0, "the clock is after 1970");
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace notifications

NotificationServer::NotificationServer(std::vector<std::filesystem::path> data_dirs,
                                       std::optional<std::string> icon_theme, Launcher launch)
    : events_(nullptr) {
    auto [sender, receiver] = thread_channel<notifications::Event>();
    events_ = std::move(sender);
    notifications::Starting starting;
    for (const auto& dir : data_dirs) starting.applications.push_back(dir / "applications");
    starting.launch = std::move(launch);
    // The store's own lookup stays unused: names are looked up by the drawer alone.
    store_ = std::make_shared<notifications::Store>(
        host::notifications::Notifications(host::tray::TrayIcons({}, std::nullopt)));
    store_->drawer.emplace(store_, host::tray::TrayIcons(std::move(data_dirs), std::move(icon_theme)));
    auto started = Thread::spawn_detached(
        "notifications", [receiver = std::move(receiver), starting = std::move(starting), store = store_]() mutable {
            if (auto served = notifications::answer(std::move(receiver), starting, store); !served) {
                log::warn(notifications::target,
                          "this desktop is not the notification server; its applications' notifications will not be "
                          "shown",
                          {log::Field::plain("why", served.error().text())});
            }
        });
    check(started.ok(), "failed to spawn thread");
}

void NotificationServer::listen(Listener listener) {
    std::lock_guard hold(store_->lock);
    check(!store_->listener.has_value(), "the notifications have one listener");
    listener(store_->notifications.list());
    store_->listener.emplace(std::move(listener));
}

// A post to an ended thread is dropped: the server gave up, which it said once.
void NotificationServer::dismiss(std::vector<std::uint32_t> ids) const {
    events_.send(notifications::Dismiss{std::move(ids)});
}

void NotificationServer::invoke(std::uint32_t id, std::string action, std::string token) const {
    events_.send(notifications::Invoke{id, std::move(action), std::move(token)});
}

void NotificationServer::reply(std::uint32_t id, std::string text) const {
    events_.send(notifications::Reply{id, std::move(text)});
}

void NotificationServer::retheme(std::optional<std::string> icon_theme) const {
    store_->drawer->retheme(std::move(icon_theme));
}

std::uint32_t NotificationServer::add_from_portal(std::string app_id, std::string portal_id,
                                                  host::notifications::Notify request,
                                                  std::vector<host::portal_notifications::Button> buttons) const {
    request.app_name = app_id;
    request.app_icon = app_id;
    request.sender.reset();
    host::notifications::Admitted admitted;
    bool expired = false;
    {
        std::lock_guard hold(store_->lock);
        auto& records = store_->portal_records;
        // CloseNotification lets any bus caller close a portal notification and leaves its
        // record: such records count nothing against the app, and would pile up otherwise.
        store_->forget_closed_portal_records();
        const auto earlier = std::find_if(records.begin(), records.end(), [&](const auto& record) {
            return record.app_id == app_id && record.id == portal_id;
        });
        const auto held = std::count_if(records.begin(), records.end(),
                                        [&](const auto& record) { return record.app_id == app_id; });
        if (earlier == records.end() && static_cast<std::size_t>(held) >= portal_notifications_limit) return 0;
        if (earlier != records.end()) {
            request.replaces_id = earlier->store_id;
            records.erase(earlier);
        }
        admitted = store_->notifications.admit(std::move(request), notifications::now_ms());
        const auto& notified = admitted.notified;
        // Only what the store offers is kept, so that every accepted key has its button.
        const host::notifications::Entry* entry = store_->notifications.find(notified.id);
        std::erase_if(buttons, [&](const auto& button) {
            if (button.key == "default") return !entry->notification.clickable;
            const auto& actions = entry->notification.actions;
            return std::none_of(actions.begin(), actions.end(), [&](const auto& a) { return a.key == button.key; });
        });
        if (notified.evicted) expired = !store_->forget_portal_records(*notified.evicted);
        records.push_back({std::move(app_id), std::move(portal_id), std::move(buttons), notified.id});
        store_->publish();
    }
    const host::notifications::Notified notified = admitted.notified;
    store_->draw(std::move(admitted));
    if (expired) events_.send(notifications::Expired{*notified.evicted});
    return notified.id;
}

bool NotificationServer::remove_from_portal(const std::string& app_id, const std::string& portal_id) const {
    std::lock_guard hold(store_->lock);
    auto& records = store_->portal_records;
    const auto found = std::find_if(records.begin(), records.end(), [&](const auto& record) {
        return record.app_id == app_id && record.id == portal_id;
    });
    const bool removed = found != records.end();
    if (removed) {
        store_->notifications.close(found->store_id);
        records.erase(found);
    }
    // The unchanged list too: the shell's copy is restated whatever the caller named.
    store_->publish();
    return removed;
}

void NotificationServer::listen_for_portal_actions(notifications::PortalListener listener) const {
    std::lock_guard hold(store_->portal_listener_lock);
    check(!store_->portal_listener.has_value(), "portal notifications have one listener");
    store_->portal_listener.emplace(std::move(listener));
}

}  // namespace velmora::compositor

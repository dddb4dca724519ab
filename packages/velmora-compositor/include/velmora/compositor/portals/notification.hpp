#pragma once
// The Notification portal: applications' notifications join the desktop's own notification
// store, and a used action comes back as ActionInvoked with an activation token.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "velmora/dbus/interface.hpp"
#include "velmora/dbus/variant.hpp"
#include "velmora/host/portal_notifications.hpp"

namespace velmora::compositor::portals {

class PortalBus;

// What the portal needs of the notification store; the store keeps the portal records.
class PortalNotificationStore {
public:
    virtual ~PortalNotificationStore() = default;
    // False when the app holds as many portal notifications as it may.
    virtual bool add_from_portal(std::string app_id, std::string id, host::portal_notifications::PortalNotification notification) = 0;
    virtual void remove_from_portal(const std::string& app_id, const std::string& id) = 0;
    // Once; a second breaks "portal notifications have one listener". Called from the store's
    // thread with a used action and the activation token minted for it.
    virtual void portal_listener(std::function<void(host::portal_notifications::Invoked, std::string)> listener) = 0;
};

namespace notification {

// Reads an AddNotification dictionary; what does not fit is left out, never an error. A
// descriptor icon is read only from a regular file, at most 262,145 bytes.
host::portal_notifications::PortalNotification read(const dbus::VariantMap& dictionary);

// ActionInvoked for a used action; the token goes last in the parameters. A failure is logged.
void invoked(PortalBus& bus, host::portal_notifications::Invoked used, std::string token);

}  // namespace notification

dbus::Interface notification_interface(std::shared_ptr<PortalNotificationStore> store);

}  // namespace velmora::compositor::portals

namespace velmora::compositor {
class NotificationServer;
}  // namespace velmora::compositor

namespace velmora::compositor::portals {

// The desktop's notification server as the portal's store: a portal notification becomes a
// notification of the server, its buttons the server's action keys "0", "1", ...
std::shared_ptr<PortalNotificationStore> portal_side_of(const NotificationServer& server);

}  // namespace velmora::compositor::portals

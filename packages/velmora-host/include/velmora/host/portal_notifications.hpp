#pragma once
// A notification as an application sends it through the desktop portal, read from its
// dictionary. The store's records of it, and a used action, are notifications/portal_notifications.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/dbus/variant.hpp"
#include "velmora/host/notifications/portal_notifications.hpp"

namespace velmora::host::portal_notifications {

// Icon theme names tried in order, or the bytes of an image file.
struct ThemedIcon {
    std::vector<std::string> names;
    bool operator==(const ThemedIcon&) const = default;
};
struct IconBytes {
    std::vector<std::uint8_t> bytes;
    bool operator==(const IconBytes&) const = default;
};
using Icon = std::variant<ThemedIcon, IconBytes>;

// An action as the application named it, with its target exactly as sent.
struct Action {
    std::string name;
    std::optional<dbus::Variant> target;
    bool operator==(const Action&) const = default;
};

// A button as the application sent it.
struct PortalButton {
    std::string label;
    std::string action;
    std::optional<dbus::Variant> target;
    bool operator==(const PortalButton&) const = default;
};

enum class Priority { Low, Normal, High, Urgent };

struct PortalNotification {
    std::optional<Icon> icon;
    std::string title;
    std::string body;
    std::vector<PortalButton> buttons;
    std::vector<std::string> display_hints;
    std::optional<Action> default_action;
    Priority priority = Priority::Normal;
    bool operator==(const PortalNotification&) const = default;
};

}  // namespace velmora::host::portal_notifications

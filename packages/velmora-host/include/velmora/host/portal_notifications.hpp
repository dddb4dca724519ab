#pragma once
// Notifications that applications send through the desktop portal: what the portal reads from
// the application's dictionary, the record that ties the application's names to the store's
// notification, and a used action on its way back to the application.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/dbus/variant.hpp"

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

struct Button {
    std::string label;
    std::string action;
    std::optional<dbus::Variant> target;
    bool operator==(const Button&) const = default;
};

enum class Priority { Low, Normal, High, Urgent };

struct PortalNotification {
    std::optional<Icon> icon;
    std::string title;
    std::string body;
    std::vector<Button> buttons;
    std::vector<std::string> display_hints;
    std::optional<Action> default_action;
    Priority priority = Priority::Normal;
    bool operator==(const PortalNotification&) const = default;
};

// The record of one live portal notification: the application's pair, the store's action
// keys with the application's actions, and the store's id.
struct Owned {
    std::string app_id;
    std::string id;
    std::vector<std::pair<std::string, Action>> actions;
    std::uint32_t notification = 0;
};

// A used action, for ActionInvoked.
struct Invoked {
    std::string app_id;
    std::string id;
    std::string action;
    std::optional<dbus::Variant> target;
    bool operator==(const Invoked&) const = default;
};

}  // namespace velmora::host::portal_notifications

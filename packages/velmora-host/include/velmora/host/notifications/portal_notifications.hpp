#pragma once
// The records the Notification portal keeps beside the store: which store id each of its
// notifications got, and what each offered action means to the portal.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/dbus/variant.hpp"

namespace velmora::host::portal_notifications {

struct Button {
    std::string key;     // the store's action key ("default" included)
    std::string action;  // the portal's action name
    std::optional<dbus::Variant> target;
};

struct Owned {
    std::string app_id;
    std::string id;  // the portal's own id
    std::vector<Button> buttons;
    std::uint32_t store_id = 0;
};

// An action of a portal notification, for the portal to tell its application.
struct Invoked {
    std::string app_id;
    std::string id;
    std::string action;
    std::optional<dbus::Variant> parameter;
};

}  // namespace velmora::host::portal_notifications

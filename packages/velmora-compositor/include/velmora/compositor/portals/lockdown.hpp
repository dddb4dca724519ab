#pragma once
// The Lockdown portal: seven read-only flags telling the front end what applications are
// denied, from the configuration's lockdown section.
#include <memory>
#include <shared_mutex>

#include "velmora/config/general.hpp"
#include "velmora/dbus/interface.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::portals {

class PortalBus;

class Lockdown {
public:
    explicit Lockdown(config::LockdownConfig flags) : flags_(flags) {}
    config::LockdownConfig flags() const;
    // Stores the reloaded flags and emits PropertiesChanged with all seven, changed or not.
    Result<Unit, dbus::Error> reloaded(PortalBus& bus, config::LockdownConfig flags);

private:
    mutable std::shared_mutex lock_;
    config::LockdownConfig flags_;
};

dbus::Interface lockdown_interface(std::shared_ptr<Lockdown> lockdown);

}  // namespace velmora::compositor::portals

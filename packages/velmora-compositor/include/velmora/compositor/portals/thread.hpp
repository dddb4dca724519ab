#pragma once
// The portal thread: it connects to the session bus with the portal objects served, announces
// the desktop, installs the notification listener, takes the portal's bus name, and then turns
// the compositor's notices into the portal objects' state and signals, one at a time.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/loop/thread_channel.hpp"
#include "velmora/compositor/portals/account.hpp"
#include "velmora/compositor/portals/email.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/portals/settings.hpp"

namespace velmora::compositor::portals {

struct PortalThread {
    Backends backends;
    std::string home = "/";                        // "/" without HOME; printing and the file chooser
    std::vector<std::filesystem::path> data_dirs;  // for the file chooser's MIME types
    account::Lookup account;
    config::ThemeMode scheme = config::ThemeMode::dark;
    settings::Appearance appearance;
    config::LockdownConfig lockdown;
    ActivationEnvironment environment;
    ThreadReceiver<Told> told;
    std::optional<std::string> bus_address;
    // Where CUPS is (CUPS_SERVER, absent when unset).
    std::optional<std::string> cups_server;
    // What the mail client is started with, and where it is looked up.
    Starter start;
    ReadEnvironment read_environment;
    std::filesystem::path udev_data;
    // The saved screen-cast grants' file; none without a state folder.
    std::optional<std::filesystem::path> cast_grants;
};

// Returns when every notice sender is gone (success) or at the first error. Once the objects
// are served and the shortcuts hold the connection, the portal stays on the bus under its
// unique name (and the bus name, when it got it) for the rest of the process.
Result<Unit, dbus::Error> answer(PortalThread start);

}  // namespace velmora::compositor::portals

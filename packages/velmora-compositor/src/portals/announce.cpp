// The announcement of the desktop and the front end's restart.
#include "velmora/compositor/portals/announce.hpp"

#include <cctype>
#include <map>

#include "velmora/host/file_bytes.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals {

namespace {

// Log target shared by every message this file writes.
constexpr const char* announce_target = "velmora_compositor::portals";
// The frontend's systemd user unit, looked up by this name and later restarted by the same name.
constexpr const char* frontend_unit = "xdg-desktop-portal.service";
constexpr const char* systemd = "org.freedesktop.systemd1";
constexpr const char* manager_path = "/org/freedesktop/systemd1";
constexpr const char* manager = "org.freedesktop.systemd1.Manager";

// True when name equals desktop_name after ASCII upper-case letters in name alone are folded to
// lower case; desktop_name itself is compared as stored. With a desktop_name of "abc", both "ABC"
// and "aBc" match, while "abcd" fails the length check before any byte is compared.
bool names_this_desktop(std::string_view name) {
    const std::string_view ours = desktop_name;
    if (name.size() != ours.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != ours[i]) return false;
    }
    return true;
}

// Restarts the portal frontend only when its running process was started without this desktop in
// XDG_CURRENT_DESKTOP. Each step that fails or finds nothing logs at debug level and returns, so a
// missing frontend or a missing systemd leaves the session as it was.
void reroute_frontend(dbus::Connection& connection) {
    // GetUnit answers with the unit's object path only when systemd has the unit loaded; otherwise
    // the call fails.
    auto unit = connection.call({systemd, manager_path, manager, "GetUnit", dbus::pack(std::string(frontend_unit))},
                                dbus::Timeout::standard());
    std::optional<dbus::ObjectPath> unit_path;
    if (unit) {
        if (auto read = unit->read<dbus::ObjectPath>()) unit_path = std::get<0>(*read);
    }
    if (!unit_path) {
        log::debug(announce_target, "the portal frontend's unit is not loaded",
                   {log::Field::plain("why", unit ? "the unit's path did not come" : unit.error().text())});
        return;
    }
    // MainPID is read through org.freedesktop.DBus.Properties, which returns it wrapped in a
    // variant; it is then read as an unsigned 32-bit number.
    auto pid = connection.call({systemd, unit_path->value, "org.freedesktop.DBus.Properties", "Get",
                                dbus::pack(std::string("org.freedesktop.systemd1.Service"), std::string("MainPID"))},
                               dbus::Timeout::standard());
    std::optional<std::uint32_t> main_pid;
    if (pid)
        if (auto read = pid->read<dbus::Variant>()) main_pid = std::get<0>(*read).as<std::uint32_t>();
    if (!main_pid) {
        log::debug(announce_target, "the portal frontend's unit is not loaded",
                   {log::Field::plain("why", pid ? "MainPID is not a number" : pid.error().text())});
        return;
    }
    // systemd reports a MainPID of 0 when the service has no main process, so there is no
    // environment to check and nothing to restart.
    if (*main_pid == 0) return;
    // The process's environment as NUL-separated NAME=value entries.
    auto environ_bytes = host::read_file("/proc/" + std::to_string(*main_pid) + "/environ");
    if (!environ_bytes) {
        log::debug(announce_target, "could not read the portal frontend's environment",
                   {log::Field::plain("why", environ_bytes.error().text()), log::Field::plain("main_pid", *main_pid)});
        return;
    }
    if (started_under_this_desktop(*environ_bytes)) return;
    // TryRestartUnit restarts the unit only if it is running. The "replace" mode lets this job
    // take the place of one already queued for the unit, and success is answered with the job's
    // object path.
    auto restarted = connection.call({systemd, manager_path, manager, "TryRestartUnit",
                                      dbus::pack(std::string(frontend_unit), std::string("replace"))},
                                     dbus::Timeout::standard());
    if (restarted && restarted->read<dbus::ObjectPath>()) {
        log::info(announce_target, "restarted the portal frontend, which had started under another desktop's name");
        return;
    }
    log::debug(announce_target, "the portal frontend started under another desktop's name and could not be restarted",
               {log::Field::plain("why", restarted ? "the job's path did not come" : restarted.error().text())});
}

}  // namespace

// Returns an empty environment when the compositor has its own non-empty Wayland display.
// Otherwise it returns the two variables that name this desktop and point applications at
// apps_display.
ActivationEnvironment activation_environment(const std::string& apps_display,
                                             const std::optional<std::string>& own_wayland_display) {
    if (own_wayland_display && !own_wayland_display->empty()) return {};
    return {{"XDG_CURRENT_DESKTOP", desktop_name}, {"WAYLAND_DISPLAY", apps_display}};
}

// Scans every NUL-separated entry, so the last entry counts even with no NUL after it. For
// "PATH=/bin\0XDG_CURRENT_DESKTOP=KDE:Velmora\0", the PATH entry is skipped, then "KDE" and
// "Velmora" are tested in turn, stopping at the first that names this desktop.
bool started_under_this_desktop(std::string_view environ_bytes) {
    constexpr std::string_view variable = "XDG_CURRENT_DESKTOP=";
    while (!environ_bytes.empty()) {
        const std::size_t end = environ_bytes.find('\0');
        const std::string_view entry = environ_bytes.substr(0, end);
        environ_bytes = end == std::string_view::npos ? std::string_view() : environ_bytes.substr(end + 1);
        if (!entry.starts_with(variable)) continue;
        std::string_view names = entry.substr(variable.size());
        for (;;) {
            const std::size_t colon = names.find(':');
            if (names_this_desktop(names.substr(0, colon))) return true;
            // The last name in the list has no colon after it, so the scan of this entry ends
            // here.
            if (colon == std::string_view::npos) break;
            names = names.substr(colon + 1);
        }
    }
    return false;
}

// Hands the environment both to the session bus's activation environment and to the systemd user
// manager. A failure in either call is only logged, so one failing does not stop the other.
void say_which_desktop(dbus::Connection& connection, const ActivationEnvironment& environment) {
    // The bus takes a name-to-value map, so a name listed twice keeps its last value there;
    // systemd instead gets every NAME=value assignment, in order.
    std::map<std::string, std::string> map;
    std::vector<std::string> assignments;
    for (const auto& [name, value] : environment) {
        map.insert_or_assign(name, value);
        assignments.push_back(name + "=" + value);
    }
    auto updated = connection.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "UpdateActivationEnvironment", {dbus::Variant::of(map)}},
                                   dbus::Timeout::standard());
    if (!updated)
        log::debug(announce_target, "the session bus would not take this desktop's name",
                   {log::Field::plain("why", updated.error().text())});
    auto set = connection.call({systemd, manager_path, manager, "SetEnvironment", {dbus::Variant::of(assignments)}},
                               dbus::Timeout::standard());
    if (!set)
        log::debug(announce_target, "no systemd user manager to tell this desktop's name to",
                   {log::Field::plain("why", set.error().text())});
    // Runs after SetEnvironment, so a restarted frontend can take the new variables from the user
    // manager. It is skipped when the environment is empty, which is what activation_environment
    // returns when the compositor has its own Wayland display.
    if (!environment.empty()) reroute_frontend(connection);
}

}  // namespace velmora::compositor::portals

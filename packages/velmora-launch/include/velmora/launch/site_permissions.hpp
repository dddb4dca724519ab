#pragma once
// What sites may do in the engine's profile: a setting per permission, the defaults for
// sites without one of their own and the sites that have one.
#include <map>
#include <string>
#include <vector>


namespace velmora::launch::site_permissions {

enum class Permission { Camera, Microphone, Location, Notifications, Clipboard, Midi };

enum class Setting { Ask, Allow, Block };

struct SitePermission {
    std::string origin;
    Permission permission = Permission::Camera;
    Setting setting = Setting::Ask;
    bool operator==(const SitePermission&) const = default;
};

// At most one setting per permission, kept (and written) in permission order; when read, a
// permission named twice keeps its later setting.
using Defaults = std::map<Permission, Setting>;

struct SiteSettings {
    Defaults defaults;
    std::vector<SitePermission> sites;
    bool operator==(const SiteSettings&) const = default;
};

// {Camera: Allow, Midi: Block}
void append_debug_text(std::string& out, const Defaults& defaults);

}  // namespace velmora::launch::site_permissions


#pragma once
// The Settings portal: the desktop's appearance as settings that applications read, and
// SettingChanged for each one that a new colour scheme or a reloaded theme changes.
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "velmora/compositor/portals/appearance.hpp"
#include "velmora/config/theme.hpp"
#include "velmora/dbus/interface.hpp"
#include "velmora/host/appearances.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::portals {

class PortalBus;

namespace settings {

struct Setting {
    std::string name_space;
    std::string key;
    dbus::Variant value;
    bool operator==(const Setting&) const = default;
};

// A setting the theme may leave unset: its value when set, and what it counts as otherwise.
struct Named {
    std::string key;
    std::optional<dbus::Variant> value;
    dbus::Variant fallback;
};

// The four org.freedesktop.appearance settings.
std::vector<Setting> looks(config::ThemeMode scheme, const Appearance& appearance);
// icon-theme, cursor-theme, cursor-size, font-name, monospace-font-name.
std::vector<Named> named(config::ThemeMode scheme, const Appearance& appearance);
// What reads answer: the six that always hold, then the named ones the theme sets.
std::vector<Setting> values(config::ThemeMode scheme, const Appearance& appearance);
// What changes are found by: all eleven, an unset named one as its fallback.
std::vector<Setting> moved(config::ThemeMode scheme, const Appearance& appearance);

}  // namespace settings

// The shells' two appearances (dark, then light) made from the theme section.
host::Appearances shell_appearance(const config::ThemeConfig& theme);

class Settings {
public:
    Settings(config::ThemeMode scheme, settings::Appearance appearance)
        : scheme_(scheme), appearance_(std::move(appearance)) {}

    // The error when this desktop has no such setting.
    Result<dbus::Variant, dbus::Error> read_one(const std::string& name_space, const std::string& key) const;
    // Namespace to key to value, for the requested namespaces (all when none) and those under them.
    std::map<std::string, std::map<std::string, dbus::Variant>> read_all(const std::vector<std::string>& namespaces) const;

    // Stores what is given and emits SettingChanged for each setting whose value changed, in
    // order; stops at the first signal that cannot be sent and returns its error.
    Result<Unit, dbus::Error> changed(PortalBus& bus, std::optional<config::ThemeMode> scheme,
                                      std::optional<settings::Appearance> appearance);

private:
    mutable std::shared_mutex lock_;
    config::ThemeMode scheme_;
    settings::Appearance appearance_;
};

dbus::Interface settings_interface(std::shared_ptr<Settings> settings);

}  // namespace velmora::compositor::portals

// The Settings portal: the appearance as eleven settings in a fixed order.
#include "velmora/compositor/portals/settings.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/limits.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor::portals {

namespace {

constexpr const char* appearance_space = "org.freedesktop.appearance";
constexpr const char* interface_space = "org.gnome.desktop.interface";
constexpr const char* settings_interface_name = "org.freedesktop.impl.portal.Settings";

constexpr const char* settings_introspection =
    " <interface name=\"org.freedesktop.impl.portal.Settings\">\n"
    "  <!--\n"
    "   All settings in the requested namespaces.\n"
    "  -->\n"
    "  <method name=\"ReadAll\">\n"
    "   <arg type=\"as\" name=\"namespaces\" direction=\"in\"/>\n"
    "   <arg type=\"a{sa{sv}}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   One setting (interface version 2).\n"
    "  -->\n"
    "  <method name=\"ReadOne\">\n"
    "   <arg type=\"s\" name=\"namespace\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"key\" direction=\"in\"/>\n"
    "   <arg type=\"v\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   Version 1's name for [`Self::read_one`], still called by older\n"
    "   frontends.\n"
    "  -->\n"
    "  <method name=\"Read\">\n"
    "   <arg type=\"s\" name=\"namespace\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"key\" direction=\"in\"/>\n"
    "   <arg type=\"v\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <signal name=\"SettingChanged\">\n"
    "   <arg type=\"s\" name=\"namespace\"/>\n"
    "   <arg type=\"s\" name=\"key\"/>\n"
    "   <arg type=\"v\" name=\"value\"/>\n"
    "  </signal>\n"
    "  <property name=\"Version\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    " </interface>\n";

// Every mode other than dark counts as light.
bool dark(config::ThemeMode scheme) { return scheme == config::ThemeMode::dark; }

dbus::Variant text(const char* value) { return dbus::Variant(value); }

std::optional<dbus::Variant> maybe_text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return dbus::Variant(*value);
}

// The six that always hold.
std::vector<settings::Setting> always(config::ThemeMode scheme, const settings::Appearance& appearance) {
    auto out = settings::looks(scheme, appearance);
    // The GNOME interface takes color-scheme as a string, mirroring the number that looks gives.
    out.push_back({interface_space, "color-scheme", text(dark(scheme) ? "prefer-dark" : "prefer-light")});
    // enable-animations is the inverse of reduced_motion.
    out.push_back({interface_space, "enable-animations", dbus::Variant(!appearance.reduced_motion)});
    return out;
}

// Whether `name_space` is `wanted` or lies under it.
bool under(const std::string& name_space, const std::string& wanted) {
    // An empty wanted matches nothing. For example, "org.freedesktop" matches
    // "org.freedesktop.appearance", but "org.free" does not, because the next character must be
    // '.'.
    if (wanted.empty()) return false;
    if (name_space == wanted) return true;
    return name_space.size() > wanted.size() && name_space.starts_with(wanted) && name_space[wanted.size()] == '.';
}

}  // namespace

namespace settings {

// Accent channels go from 0–255 to 0–1; for example, (255, 128, 0) gives (1.0, about 0.502, 0.0).
// Without an accent the triple is (-1, -1, -1). color-scheme is 1 for dark and 2 otherwise, and
// contrast and reduced-motion are 0 or 1.
std::vector<Setting> looks(config::ThemeMode scheme, const Appearance& appearance) {
    std::vector<dbus::Variant> accent{dbus::Variant(-1.0), dbus::Variant(-1.0), dbus::Variant(-1.0)};
    if (const auto& colour = appearance.accent_color)
        accent = {dbus::Variant(colour->red / 255.0), dbus::Variant(colour->green / 255.0),
                  dbus::Variant(colour->blue / 255.0)};
    return {
        {appearance_space, "color-scheme", dbus::Variant(std::uint32_t{dark(scheme) ? 1u : 2u})},
        {appearance_space, "accent-color", dbus::Variant::structure(std::move(accent))},
        {appearance_space, "contrast", dbus::Variant(std::uint32_t{appearance.contrast == config::Contrast::high ? 1u : 0u})},
        {appearance_space, "reduced-motion", dbus::Variant(std::uint32_t{appearance.reduced_motion ? 1u : 0u})},
    };
}

// Five interface settings in a fixed order, each with its configured value, if any, and a
// fallback. The cursor theme is chosen for the given scheme.
std::vector<Named> named(config::ThemeMode scheme, const Appearance& appearance) {
    std::optional<dbus::Variant> cursor_theme;
    if (appearance.cursor_theme) cursor_theme = dbus::Variant(appearance.cursor_theme->for_scheme(scheme));
    std::optional<dbus::Variant> cursor_size;
    if (appearance.cursor_size) cursor_size = dbus::Variant(static_cast<std::int32_t>(*appearance.cursor_size));
    return {
        {"icon-theme", maybe_text(appearance.icon_theme), text("hicolor")},
        {"cursor-theme", std::move(cursor_theme), text("default")},
        {"cursor-size", std::move(cursor_size), dbus::Variant(std::int32_t{24})},
        {"font-name", maybe_text(appearance.font_name), text("Sans 10")},
        {"monospace-font-name", maybe_text(appearance.monospace_font_name), text("Monospace 10")},
    };
}

// The list that reads answer: named settings without a configured value are left out, so read_one
// fails for them.
std::vector<Setting> values(config::ThemeMode scheme, const Appearance& appearance) {
    auto out = always(scheme, appearance);
    for (auto& one : named(scheme, appearance))
        if (one.value) out.push_back({interface_space, std::move(one.key), std::move(*one.value)});
    return out;
}

// Always the same length and order, using fallbacks for unset values. That is what lets changed
// compare two states index by index.
std::vector<Setting> moved(config::ThemeMode scheme, const Appearance& appearance) {
    auto out = always(scheme, appearance);
    for (auto& one : named(scheme, appearance))
        out.push_back({interface_space, std::move(one.key), one.value ? std::move(*one.value) : std::move(one.fallback)});
    return out;
}

// Positional aggregate initialisation, so this order must match Appearance's fields.
Appearance Appearance::from(const config::ThemeConfig& theme) {
    return {theme.icon_theme,   theme.font_name,    theme.monospace_font_name, theme.cursor_theme,
            theme.cursor_size,  theme.accent_color, theme.contrast,            theme.reduced_motion};
}

}  // namespace settings

// Passes the shell only the accent, contrast, motion and cursor parts of the theme.
host::Appearances shell_appearance(const config::ThemeConfig& theme) {
    const auto appearance = settings::Appearance::from(theme);
    return host::Appearances::from(host::AppearanceSettings{.accent_color = appearance.accent_color,
                                                            .high_contrast = appearance.contrast == config::Contrast::high,
                                                            .reduced_motion = appearance.reduced_motion,
                                                            .cursor_theme = appearance.cursor_theme,
                                                            .cursor_size = appearance.cursor_size});
}

// Rebuilds the whole list under the shared lock on every call and answers the first setting
// matching both namespace and key.
Result<dbus::Variant, dbus::Error> Settings::read_one(const std::string& name_space, const std::string& key) const {
    std::shared_lock hold(lock_);
    for (auto& setting : settings::values(scheme_, appearance_))
        if (setting.name_space == name_space && setting.key == key) return std::move(setting.value);
    // Quoted back only as far as a setting's name could reach.
    return fail(dbus::Error{dbus::error_name::unknown_property, utf8::cut(name_space, label_limit) + " " +
                                                                    utf8::cut(key, label_limit) +
                                                                    " is not a setting this desktop has"});
}

std::map<std::string, std::map<std::string, dbus::Variant>> Settings::read_all(
    const std::vector<std::string>& namespaces) const {
    std::shared_lock hold(lock_);
    std::map<std::string, std::map<std::string, dbus::Variant>> out;
    for (auto& setting : settings::values(scheme_, appearance_)) {
        // An empty request means every namespace; otherwise a setting is kept when its namespace
        // lies under any requested one.
        const bool wanted = namespaces.empty() || std::any_of(namespaces.begin(), namespaces.end(), [&](const auto& r) {
                                return under(setting.name_space, r);
                            });
        if (wanted) out[setting.name_space].insert_or_assign(setting.key, std::move(setting.value));
    }
    return out;
}

// An absent argument keeps the current value. The state is updated before any signal is sent, so a
// bus failure stops the remaining signals but leaves the new state in place.
Result<Unit, dbus::Error> Settings::changed(PortalBus& bus, std::optional<config::ThemeMode> scheme,
                                            std::optional<settings::Appearance> appearance) {
    std::vector<settings::Setting> differing;
    {
        std::unique_lock hold(lock_);
        const config::ThemeMode new_scheme = scheme.value_or(scheme_);
        settings::Appearance new_appearance = appearance ? std::move(*appearance) : appearance_;
        const auto before = settings::moved(scheme_, appearance_);
        auto after = settings::moved(new_scheme, new_appearance);
        // before and after come from moved, so their lengths and orders match. A setting going
        // from unset to its fallback value, such as icon-theme to "hicolor", does not count as a
        // change.
        for (std::size_t i = 0; i < after.size(); ++i)
            if (!(before[i].value == after[i].value)) differing.push_back(std::move(after[i]));
        scheme_ = new_scheme;
        appearance_ = std::move(new_appearance);
    }
    for (auto& setting : differing) {
        // Each change is signalled on portal_path with its value boxed in a variant.
        auto sent = bus.with([&](dbus::Connection& connection) {
            return connection.emit({portal_path, settings_interface_name, "SettingChanged",
                                    {dbus::Variant(setting.name_space), dbus::Variant(setting.key),
                                     dbus::Variant::boxed(setting.value)}});
        });
        if (!sent) return fail(dbus::Error::disconnected());
        if (!*sent) return fail(sent->error());
    }
    return Unit{};
}

dbus::Interface settings_interface(std::shared_ptr<Settings> settings) {
    dbus::Interface interface{settings_interface_name, {}, {}, {{"SettingChanged", {{"namespace", "s"}, {"key", "s"}, {"value", "v"}}}},
                              settings_introspection};
    interface.methods.push_back({"ReadAll", {{"namespaces", "as"}}, {{"", "a{sa{sv}}"}},
                                 [settings](dbus::Invocation invocation) {
                                     auto [namespaces] = *invocation.read<std::vector<std::string>>();
                                     invocation.reply({dbus::Variant::of(settings->read_all(namespaces))});
                                 }});
    const auto read_one = [settings](dbus::Invocation invocation) {
        auto [name_space, key] = *invocation.read<std::string, std::string>();
        auto value = settings->read_one(name_space, key);
        if (!value) return invocation.reply_error(value.error());
        invocation.reply({dbus::Variant::boxed(*value)});
    };
    interface.methods.push_back({"ReadOne", {{"namespace", "s"}, {"key", "s"}}, {{"", "v"}}, read_one});
    // Read shares ReadOne's handler.
    interface.methods.push_back({"Read", {{"namespace", "s"}, {"key", "s"}}, {{"", "v"}}, read_one});
    // Version is a constant 2.
    interface.properties.push_back({"Version", "u", [] { return dbus::Variant(std::uint32_t{2}); }, {}});
    return interface;
}

}  // namespace velmora::compositor::portals

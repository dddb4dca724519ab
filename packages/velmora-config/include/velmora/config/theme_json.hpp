#pragma once
// The JSON mapping of the records in theme.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/config/theme.hpp"
#include "velmora/config/value_fault.hpp"
#include "velmora/json.hpp"

namespace velmora::config {

constexpr auto json_values(ThemeMode) { return json::values("dark", "light"); }

constexpr auto json_values(Contrast) { return json::values("normal", "high"); }

constexpr auto json_record(json::Of<ThemeConfig>) {
    return json::record("ThemeConfig", json::field("mode", &ThemeConfig::mode, json::has_default),
                        json::field("accent_color", &ThemeConfig::accent_color, json::has_default),
                        json::field("contrast", &ThemeConfig::contrast, json::has_default),
                        json::field("reduced_motion", &ThemeConfig::reduced_motion, json::has_default),
                        json::field("icon_theme", &ThemeConfig::icon_theme, json::has_default),
                        json::field("cursor_theme", &ThemeConfig::cursor_theme, json::has_default),
                        json::field("cursor_size", &ThemeConfig::cursor_size, json::has_default),
                        json::field("font_name", &ThemeConfig::font_name, json::has_default),
                        json::field("monospace_font_name", &ThemeConfig::monospace_font_name, json::has_default));
}

}  // namespace velmora::config

template <>
struct velmora::json::Codec<velmora::config::AccentColor> {
    template <class D>
    static Fault read(D& d, config::AccentColor& out) {
        std::string text;
        VELMORA_JSON_TRY(read_into(d, text));
        auto colour = config::AccentColor::from_text(std::move(text));
        if (!colour) return config::fault_after_value(d, std::move(colour).error());
        out = *colour;
        return {};
    }
    static void write(Writer& w, const config::AccentColor& v) { w.string(v.text()); }
};

template <>
struct velmora::json::Codec<velmora::config::CursorThemeName> {
    // The value is read whole and then tried as a name and as a pair; why a pair did not fit
    // is not told.
    template <class D>
    static Fault read(D& d, config::CursorThemeName& out) {
        Value value;
        VELMORA_JSON_TRY(read_into(d, value));
        auto name = config::CursorThemeName::from_value(value);
        if (!name) return config::fault_after_value(d, "data did not match any variant of untagged enum CursorThemeName");
        out = std::move(*name);
        return {};
    }
    static void write(Writer& w, const config::CursorThemeName& v) {
        if (const auto* single = std::get_if<std::string>(&v)) {
            w.string(*single);
            return;
        }
        const auto& pair = std::get<config::PerModeCursorThemes>(v);
        w.begin_object();
        w.key("dark");
        w.string(pair.dark);
        w.key("light");
        w.string(pair.light);
        w.end_object();
    }
};

#pragma once
// The theme as the Settings portal sees it: the configuration's theme section without its
// colour scheme, which travels beside it.
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/config/theme.hpp"

namespace velmora::compositor::portals::settings {

struct Appearance {
    std::optional<std::string> icon_theme;
    std::optional<std::string> font_name;
    std::optional<std::string> monospace_font_name;
    std::optional<config::CursorThemeName> cursor_theme;
    std::optional<std::uint16_t> cursor_size;
    std::optional<config::AccentColor> accent_color;
    config::Contrast contrast = config::Contrast::normal;
    bool reduced_motion = false;
    bool operator==(const Appearance&) const = default;

    static Appearance from(const config::ThemeConfig& theme);
};

}  // namespace velmora::compositor::portals::settings

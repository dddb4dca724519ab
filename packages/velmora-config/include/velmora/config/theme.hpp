#pragma once
// The `theme` section: colour scheme, accent colour, contrast, motion, icon and cursor themes,
// cursor size and fonts.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "velmora/json/value.hpp"
#include "velmora/result.hpp"

namespace velmora::config {

enum class ThemeMode { dark, light };

enum class Contrast { normal, high };

struct AccentColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const AccentColor&) const = default;

    // "#rrggbb" with hexadecimal digits in either case, or the message that refuses the text.
    static Result<AccentColor, std::string> from_text(std::string text);
    // "#" and six lower-case hexadecimal digits, as the pages take it.
    std::string text() const;
};

struct PerModeCursorThemes {
    std::string dark;
    std::string light;
    bool operator==(const PerModeCursorThemes&) const = default;
};

// One cursor theme whatever the scheme, or one for each scheme. Written as a string, or as
// {"dark": ..., "light": ...} or ["dark name", "light name"].
struct CursorThemeName : std::variant<std::string, PerModeCursorThemes> {
    using variant::variant;
    bool operator==(const CursorThemeName&) const = default;

    // The name or the pair the value spells, or none when it spells neither.
    static std::optional<CursorThemeName> from_value(const json::Value& value);
    // The theme that holds while the desktop's scheme is `scheme`.
    const std::string& for_scheme(ThemeMode scheme) const;
};

// The cursor the pages are told to use.
struct StatedCursor {
    std::string theme;
    std::uint16_t size = 0;
    bool operator==(const StatedCursor&) const = default;
};

struct ThemeConfig {
    ThemeMode mode = ThemeMode::dark;
    std::optional<AccentColor> accent_color;
    Contrast contrast = Contrast::normal;
    bool reduced_motion = false;
    std::optional<std::string> icon_theme;
    std::optional<CursorThemeName> cursor_theme;
    std::optional<std::uint16_t> cursor_size;
    std::optional<std::string> font_name;
    std::optional<std::string> monospace_font_name;
    bool operator==(const ThemeConfig&) const = default;

    // Succeeds, or fails with the message of the first rule that fails.
    Result<Unit, std::string> validate() const;

    // What the pages are told while the scheme is `scheme`: the configured theme (or "default")
    // at the configured size (or 24); none when neither is configured and clients keep their own.
    std::optional<StatedCursor> cursor(ThemeMode scheme) const;
};

}  // namespace velmora::config


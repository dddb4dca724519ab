#pragma once
// The settings of one print job, and the sources a person picks for a screen cast: small
// records that travel inside portal dialogs and portal answers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/variant_record.hpp"

namespace velmora::protocol {

enum class Sides { OneSided, TwoSidedLongEdge, TwoSidedShortEdge };

enum class ColorMode { Color, Monochrome };

enum class Orientation { Portrait, Landscape, ReverseLandscape, ReversePortrait };

enum class PrintQuality { Draft, Normal, High };

// Pages counted from 1, both ends included. Any pair reads; the answer check wants first <= last.
struct PageRange {
    std::uint32_t first = 1;
    std::uint32_t last = 1;
    bool operator==(const PageRange&) const = default;
};

// Unset values leave the choice to the printer; an empty page list prints every page.
struct PrintOptions {
    std::optional<std::string> media;
    std::uint32_t copies = 1;
    std::optional<Sides> sides;
    std::optional<ColorMode> color_mode;
    std::optional<Orientation> orientation;
    std::optional<PrintQuality> quality;
    std::vector<PageRange> pages;
    bool operator==(const PrintOptions&) const = default;
};

namespace cast_pick {

struct Window {
    std::string id;
    bool operator==(const Window&) const = default;
};

struct BrowserWindow {
    std::string id;
    std::string title;
    bool operator==(const BrowserWindow&) const = default;
};

struct Monitor {
    std::string name;
    bool operator==(const Monitor&) const = default;
};

// An area of the desk, in the coordinates all displays are laid out in.
struct Region {
    std::array<std::int32_t, 2> position{};
    std::array<std::int32_t, 2> size{};
    bool operator==(const Region&) const = default;
};

}  // namespace cast_pick

// One source picked in a screen-cast dialog.
struct CastPick : std::variant<cast_pick::Window, cast_pick::BrowserWindow, cast_pick::Monitor, cast_pick::Region> {
    using variant::variant;
    VELMORA_VARIANT_MEMBERS(CastPick);
    using Window = cast_pick::Window;
    using BrowserWindow = cast_pick::BrowserWindow;
    using Monitor = cast_pick::Monitor;
    using Region = cast_pick::Region;
    bool operator==(const CastPick&) const;
};

}  // namespace velmora::protocol

#pragma once
// Between GTK's print settings and page setup (maps of texts) and the print options of the
// shell's print dialog: what a caller asks for, fitted to one printer, and the user's choice
// written back as GTK settings.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/protocol/portal_request.hpp"
#include "velmora/protocol/print.hpp"

namespace velmora::host::print_settings {

using Texts = std::map<std::string, std::string, std::less<>>;
// GTK keys and their texts, in the order they are written.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// What a caller's settings ask for; every field may be absent.
struct Preset {
    std::optional<std::string> printer;
    std::optional<std::string> paper;  // a GTK paper name, "iso_a4"
    std::optional<std::uint32_t> copies;
    std::optional<protocol::Sides> sides;
    std::optional<protocol::ColorMode> color_mode;
    std::optional<protocol::Orientation> orientation;
    std::optional<protocol::PrintQuality> quality;
    std::optional<std::vector<protocol::PageRange>> pages;  // empty: all pages

    static Preset read(const Texts& settings, const Texts& page_setup);
    // The options a printer's dialog starts with: what was asked where the printer offers it,
    // the printer's own initial options elsewhere.
    protocol::PrintOptions applied(const protocol::Printer& printer) const;
    bool operator==(const Preset&) const = default;
};

// The chosen options as GTK print settings for that printer name.
Pairs settings(std::string_view printer, const protocol::PrintOptions& options);

// GTK's 0-based "page-ranges" ("0-2,5") as 1-based ranges; nothing when any piece does not read.
std::optional<std::vector<protocol::PageRange>> page_ranges(std::string_view text);

// One entry of a GTK page setup: a string or a double.
struct PageSetupPair {
    std::string key;
    std::variant<std::string, double> value;
    bool operator==(const PageSetupPair&) const = default;
};

// What the chosen options write over the caller's page setup; nothing when the media is
// absent or does not describe itself.
std::vector<PageSetupPair> page_setup(const protocol::PrintOptions& options);

}  // namespace velmora::host::print_settings

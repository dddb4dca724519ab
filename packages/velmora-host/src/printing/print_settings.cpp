/*
 * Translates between GTK's text print settings and the protocol's PrintOptions. Preset::read
 * collects what saved settings and a page setup ask for. applied fits that preset to what a
 * printer offers and falls back to the printer's initial choices for anything it cannot honour.
 * settings and page_setup write options back out as key and value pairs. The tables below give the
 * stored word for each enum value in both directions, and page ranges switch between GTK's
 * zero-based indexes and one-based page numbers.
 */
#include "velmora/host/printing/print_settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "velmora/host/printing/print_media.hpp"
#include "velmora/text.hpp"

namespace velmora::host::print_settings {

namespace {

using protocol::ColorMode;
using protocol::Orientation;
using protocol::PageRange;
using protocol::PrintQuality;
using protocol::Sides;

// One entry per enum value and its stored word; both lookups scan it linearly.
template <class E, std::size_t N>
using Table = std::array<std::pair<E, std::string_view>, N>;

constexpr Table<Sides, 3> sides_table{
    {{Sides::OneSided, "simplex"}, {Sides::TwoSidedLongEdge, "horizontal"}, {Sides::TwoSidedShortEdge, "vertical"}}};
constexpr Table<ColorMode, 2> color_modes_table{{{ColorMode::Color, "true"}, {ColorMode::Monochrome, "false"}}};
constexpr Table<Orientation, 4> orientations_table{{{Orientation::Portrait, "portrait"},
                                                    {Orientation::Landscape, "landscape"},
                                                    {Orientation::ReverseLandscape, "reverse_landscape"},
                                                    {Orientation::ReversePortrait, "reverse_portrait"}}};
constexpr Table<PrintQuality, 3> qualities_table{
    {{PrintQuality::Draft, "draft"}, {PrintQuality::Normal, "normal"}, {PrintQuality::High, "high"}}};

// An unknown word gives none, which later makes applied fall back to the printer's initial value.
template <class E, std::size_t N>
std::optional<E> from_text(const Table<E, N>& table, std::string_view text) {
    for (const auto& [value, gtk] : table) {
        if (gtk == text) return value;
    }
    return std::nullopt;
}

// A value missing from the table gives an empty view.
template <class E, std::size_t N>
std::string_view to_text(const Table<E, N>& table, E value) {
    for (const auto& [entry, gtk] : table) {
        if (entry == value) return gtk;
    }
    return {};
}

// The pointer stays valid only while `texts` is left unchanged; it is null when the key is absent.
const std::string* lookup(const Texts& texts, std::string_view key) {
    const auto found = texts.find(key);
    return found == texts.end() ? nullptr : &found->second;
}

// Digits with one optional leading "+", within 32 bits.
std::optional<std::uint32_t> unsigned32(std::string_view text) {
    const auto value = velmora::text::unsigned_number(text, 10, std::numeric_limits<std::uint32_t>::max());
    if (!value) return std::nullopt;
    // The bound passed above keeps the value within 32 bits, so the cast loses nothing.
    return static_cast<std::uint32_t>(*value);
}

// A GTK page index as a page number; the last index has none within 32 bits.
std::optional<std::uint32_t> page_number(std::string_view text) {
    // Surrounding spaces are trimmed, so " 3" reads as index 3 and becomes page 4.
    const auto index = unsigned32(velmora::text::trimmed(text));
    // 4294967295 is refused because adding 1 would wrap to page 0.
    if (!index || *index == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return *index + 1;
}

// The asked value is kept only when the printer lists it; otherwise, or when nothing was asked,
// the initial value is used, and that may itself be none.
template <class E>
std::optional<E> offered(const std::optional<E>& asked, const std::vector<E>& offers, const std::optional<E>& initial) {
    if (asked && std::find(offers.begin(), offers.end(), *asked) != offers.end()) return asked;
    return initial;
}

// Rounds to hundredths of a millimetre, which hides floating error from inch conversions such as
// 8.5 × 25.4.
std::string rounded(double millimetres) { return velmora::text::shortest_decimal(std::round(millimetres * 100) / 100); }

}  // namespace

// For paper and orientation the print settings win and the page setup is read only when they lack
// the key. A value that does not parse leaves its field empty.
Preset Preset::read(const Texts& settings, const Texts& page_setup) {
    Preset preset;
    if (const auto* printer = lookup(settings, "printer")) preset.printer = *printer;
    if (const auto* paper = lookup(settings, "paper-format")) {
        preset.paper = *paper;
    } else if (const auto* name = lookup(page_setup, "Name")) {
        preset.paper = *name;
    }
    if (const auto* copies = lookup(settings, "n-copies")) preset.copies = unsigned32(*copies);
    if (const auto* duplex = lookup(settings, "duplex")) preset.sides = from_text(sides_table, *duplex);
    if (const auto* color = lookup(settings, "use-color")) preset.color_mode = from_text(color_modes_table, *color);
    if (const auto* orientation = lookup(settings, "orientation")) {
        preset.orientation = from_text(orientations_table, *orientation);
    } else if (const auto* set_up = lookup(page_setup, "Orientation")) {
        preset.orientation = from_text(orientations_table, *set_up);
    }
    if (const auto* quality = lookup(settings, "quality")) preset.quality = from_text(qualities_table, *quality);
    // "all" gives a present but empty list, which differs from no pages at all. "ranges" reads
    // page-ranges, and a bad text there leaves pages none. Any other word leaves pages unset.
    if (const auto* which = lookup(settings, "print-pages")) {
        if (*which == "all") {
            preset.pages.emplace();
        } else if (const auto* ranges = lookup(settings, "page-ranges"); *which == "ranges" && ranges != nullptr) {
            preset.pages = page_ranges(*ranges);
        }
    }
    return preset;
}

protocol::PrintOptions Preset::applied(const protocol::Printer& printer) const {
    const protocol::PrintOptions& initial = printer.initial;
    protocol::PrintOptions options;
    options.media = initial.media;
    // The first medium whose parsed paper name equals the preset's wins: a preset "iso_a4" picks
    // "iso_a4_210x297mm". With no match the initial medium stays.
    if (paper) {
        for (const protocol::Media& media : printer.media) {
            const auto described = print_media::Paper::of(media.name);
            if (described && described->name == *paper) {
                options.media = media.name;
                break;
            }
        }
    }
    options.sides = offered(sides, printer.sides, initial.sides);
    options.color_mode = offered(color_mode, printer.color_modes, initial.color_mode);
    options.orientation = offered(orientation, printer.orientations, initial.orientation);
    options.quality = offered(quality, printer.qualities, initial.quality);
    // Copies outside 1 to copies_max fall back to the initial count.
    options.copies = copies && *copies >= 1 && *copies <= printer.copies_max ? *copies : initial.copies;
    // Even the empty "all pages" list is kept only when the printer takes page ranges.
    options.pages = pages && printer.page_ranges ? *pages : initial.pages;
    return options;
}

Pairs settings(std::string_view printer, const protocol::PrintOptions& options) {
    Pairs pairs;
    pairs.emplace_back("printer", printer);
    // The copy count is always written, even when it came from the printer's initial options.
    pairs.emplace_back("n-copies", std::to_string(options.copies));
    if (options.media) {
        // A medium that does not parse writes no paper keys at all.
        if (const auto paper = print_media::Paper::of(*options.media)) {
            pairs.emplace_back("paper-format", paper->name);
            pairs.emplace_back("paper-width", rounded(paper->width));
            pairs.emplace_back("paper-height", rounded(paper->height));
        }
    }
    if (options.sides) pairs.emplace_back("duplex", to_text(sides_table, *options.sides));
    if (options.color_mode) pairs.emplace_back("use-color", to_text(color_modes_table, *options.color_mode));
    if (options.orientation) pairs.emplace_back("orientation", to_text(orientations_table, *options.orientation));
    if (options.quality) pairs.emplace_back("quality", to_text(qualities_table, *options.quality));
    // An empty page list is written as "all", with no page-ranges key.
    pairs.emplace_back("print-pages", options.pages.empty() ? "all" : "ranges");
    if (!options.pages.empty()) {
        std::string ranges;
        for (const PageRange& range : options.pages) {
            if (!ranges.empty()) ranges += ',';
            // The dialog's answers hold 1 <= first; a 0 stays 0 rather than wrapping.
            ranges += std::to_string(range.first == 0 ? 0 : range.first - 1);
            if (range.first != range.last) ranges += '-' + std::to_string(range.last == 0 ? 0 : range.last - 1);
        }
        pairs.emplace_back("page-ranges", ranges);
    }
    return pairs;
}

// "0-2,4" gives {1, 3} and {5, 5}. One bad piece rejects the whole text: an empty text, a trailing
// comma, a reversed range such as "5-2" or a second hyphen as in "1-2-3".
std::optional<std::vector<PageRange>> page_ranges(std::string_view text) {
    std::vector<PageRange> ranges;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        const std::size_t hyphen = piece.find('-');
        const auto first = page_number(piece.substr(0, hyphen));
        // A piece without a hyphen is a single page.
        const auto last = hyphen == std::string_view::npos ? first : page_number(piece.substr(hyphen + 1));
        if (!first || !last || *first > *last) return std::nullopt;
        ranges.push_back(PageRange{*first, *last});
        if (comma == std::string_view::npos) return ranges;
        text.remove_prefix(comma + 1);
    }
}

// Width and Height are in millimetres, since Paper converts to them. Options whose medium is
// missing or does not parse give no pairs.
std::vector<PageSetupPair> page_setup(const protocol::PrintOptions& options) {
    if (!options.media) return {};
    const auto paper = print_media::Paper::of(*options.media);
    if (!paper) return {};
    std::vector<PageSetupPair> pairs{{"Name", paper->name},
                                     {"DisplayName", print_media::label(*options.media)},
                                     {"Width", paper->width},
                                     {"Height", paper->height}};
    if (options.orientation) {
        pairs.push_back({"Orientation", std::string(to_text(orientations_table, *options.orientation))});
    }
    return pairs;
}

}  // namespace velmora::host::print_settings

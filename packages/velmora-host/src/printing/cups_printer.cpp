// Reading one printer-attributes group as the printer the print dialog offers.
#include "velmora/host/printing/cups.hpp"
#include "velmora/host/printing/print_media.hpp"

namespace velmora::host::cups {

namespace {

using protocol::ColorMode;
using protocol::Orientation;
using protocol::PrintQuality;
using protocol::Sides;

// Collects the string of each value of the named attribute that text_of accepts (text, name or
// keyword); other kinds are skipped, and a missing attribute gives an empty list.
std::vector<std::string> texts(const ipp::Group& group, std::string_view name) {
    std::vector<std::string> out;
    if (const ipp::Attribute* attribute = group.find(name)) {
        for (const ipp::Value& value : attribute->values) {
            if (const std::string* text = ipp::text_of(value)) out.push_back(*text);
        }
    }
    return out;
}

// Collects only Enum values of the named attribute; integers and other kinds are skipped.
std::vector<std::int32_t> enums(const ipp::Group& group, std::string_view name) {
    std::vector<std::int32_t> out;
    if (const ipp::Attribute* attribute = group.find(name)) {
        for (const ipp::Value& value : attribute->values) {
            if (const auto* number = std::get_if<ipp::Enum>(&value)) out.push_back(number->value);
        }
    }
    return out;
}

std::optional<Sides> sides_of(std::string_view keyword) {
    if (keyword == "one-sided") return Sides::OneSided;
    if (keyword == "two-sided-long-edge") return Sides::TwoSidedLongEdge;
    if (keyword == "two-sided-short-edge") return Sides::TwoSidedShortEdge;
    return std::nullopt;
}

std::optional<ColorMode> color_mode_of(std::string_view keyword) {
    if (keyword == "color") return ColorMode::Color;
    if (keyword == "monochrome") return ColorMode::Monochrome;
    return std::nullopt;
}

// Maps 3 through 6 onto the first four Orientation values in order, e.g. 4 becomes the value at
// index 1; anything else is dropped.
std::optional<Orientation> orientation_of(std::int32_t number) {
    if (number < 3 || number > 6) return std::nullopt;
    return static_cast<Orientation>(number - 3);
}

// Maps 3 through 5 onto the first three PrintQuality values, in the same way as orientation_of.
std::optional<PrintQuality> quality_of(std::int32_t number) {
    if (number < 3 || number > 5) return std::nullopt;
    return static_cast<PrintQuality>(number - 3);
}

// Keeps each item the reader recognizes, in input order; unrecognized items vanish instead of
// failing the printer.
template <class T, class In, class Read>
std::vector<T> all_of(const std::vector<In>& in, Read read) {
    std::vector<T> out;
    for (const In& item : in) {
        if (auto value = read(item)) out.push_back(*value);
    }
    return out;
}

// Returns the first recognized item, so a default list whose first entry is unknown still yields a
// later known one.
template <class T, class In, class Read>
std::optional<T> first_of(const std::vector<In>& in, Read read) {
    for (const In& item : in) {
        if (auto value = read(item)) return value;
    }
    return std::nullopt;
}

}  // namespace

// Each field has a fallback, so missing or unrecognized attributes leave defaults instead of
// failing.
protocol::Printer printer(const ipp::Group& group) {
    protocol::Printer printer;
    const auto names = texts(group, "printer-name");
    // Name and description take the first text value when there are several.
    if (!names.empty()) printer.name = names.front();
    const auto infos = texts(group, "printer-info");
    if (!infos.empty()) printer.description = infos.front();
    for (const std::string& media : texts(group, "media-supported")) {
        // Only media that print_media::Paper::of recognizes are offered, each paired with its
        // label.
        if (print_media::Paper::of(media)) printer.media.push_back({media, print_media::label(media)});
    }
    printer.sides = all_of<Sides>(texts(group, "sides-supported"), sides_of);
    printer.color_modes = all_of<ColorMode>(texts(group, "print-color-mode-supported"), color_mode_of);
    printer.orientations = all_of<Orientation>(enums(group, "orientation-requested-supported"), orientation_of);
    printer.qualities = all_of<PrintQuality>(enums(group, "print-quality-supported"), quality_of);
    // One copy is the fallback; the first copies-supported range with a non-negative upper bound
    // replaces it, e.g. a range 1..99 gives 99.
    printer.copies_max = 1;
    if (const ipp::Attribute* copies = group.find("copies-supported")) {
        for (const ipp::Value& value : copies->values) {
            const auto* range = std::get_if<ipp::Range>(&value);
            if (range && range->upper >= 0) {
                printer.copies_max = static_cast<std::uint32_t>(range->upper);
                break;
            }
        }
    }
    const ipp::Attribute* ranges = group.find("page-ranges-supported");
    // Page ranges count as supported only when the attribute holds exactly one value, equal to
    // Boolean true.
    printer.page_ranges = ranges && ranges->values.size() == 1 && ranges->values[0] == ipp::Value(ipp::Boolean{true});

    const auto media_default = texts(group, "media-default");
    // The default media is kept only when it is a recognized paper, so the initial media is always
    // one Paper::of accepts.
    if (!media_default.empty() && print_media::Paper::of(media_default.front())) {
        printer.initial.media = media_default.front();
    }
    // Initial copies is one whatever the printer's own default says.
    printer.initial.copies = 1;
    printer.initial.sides = first_of<Sides>(texts(group, "sides-default"), sides_of);
    printer.initial.color_mode = first_of<ColorMode>(texts(group, "print-color-mode-default"), color_mode_of);
    printer.initial.orientation = first_of<Orientation>(enums(group, "orientation-requested-default"), orientation_of);
    printer.initial.quality = first_of<PrintQuality>(enums(group, "print-quality-default"), quality_of);
    return printer;
}

}  // namespace velmora::host::cups

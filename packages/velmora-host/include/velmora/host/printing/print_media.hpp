#pragma once
// Self-describing media names ("iso_a4_210x297mm", "na_letter_8.5x11in"): the paper they
// describe and the label a person reads. Nothing is looked up in a table; a name that does not
// describe itself has no paper, and its label is the name.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::host::print_media {

// The parts of a media name, as slices of it.
struct Described {
    std::string_view prefix;     // everything before the last "_": the GTK paper name
    std::string_view size_name;  // between the first and the last "_"; may be empty
    std::string_view width;      // the numbers as written
    std::string_view height;
    std::string_view unit;  // "mm" or "in"

    static std::optional<Described> of(std::string_view media);
};

struct Paper {
    std::string name;  // the GTK paper name
    double width = 0;  // millimetres, not rounded
    double height = 0;

    static std::optional<Paper> of(std::string_view media);
    bool operator==(const Paper&) const = default;
};

// "A4 (210 × 297 mm)"; the name itself when it does not describe itself.
std::string label(std::string_view media);

// The word with its first character fully upper-cased ("ß" becomes "SS").
std::string capitalized(std::string_view word);

}  // namespace velmora::host::print_media

/*
 * Splits self-describing media names such as "iso_a4_210x297mm" into their parts, turns them into
 * paper sizes in millimetres and builds readable labels from them. Described::of is the single
 * parser: it checks the dimensions with the strict number reader below, and Paper::of and label
 * both build on its result. capitalized upper-cases only the first character of a word, handling
 * ASCII itself and handing any other character to an ICU case map.
 */
#include "velmora/host/printing/print_media.hpp"

#include <unicode/ucasemap.h>

#include <charconv>
#include <limits>
#include <memory>

#include "velmora/utf8.hpp"

namespace velmora::host::print_media {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Folds only A-Z in `text`, so `lower` must already be lowercase ASCII for a match to be possible.
bool lower_equals(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// A number in plain decimal notation: sign, digits with an optional point and fraction (not
// both sides empty), an optional exponent; or inf, infinity, nan in any case.
std::optional<double> number(std::string_view text) {
    // The sign is taken off first because std::from_chars accepts a leading '-' but never a '+';
    // the value is negated at the end instead.
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    // Checked after the sign is removed, so "-Inf" gives negative infinity; "nan" ignores any
    // sign.
    if (lower_equals(rest, "inf") || lower_equals(rest, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (lower_equals(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // Digits are counted on both sides of the point, so "5." and ".5" pass and a lone "." is
    // rejected.
    std::size_t at = 0;
    std::size_t digits = 0;
    while (at < rest.size() && digit(rest[at])) ++at, ++digits;
    if (at < rest.size() && rest[at] == '.') {
        ++at;
        while (at < rest.size() && digit(rest[at])) ++at, ++digits;
    }
    if (digits == 0) return std::nullopt;
    // An exponent needs at least one digit: "1e" and "1e+" are rejected.
    if (at < rest.size() && (rest[at] == 'e' || rest[at] == 'E')) {
        ++at;
        if (at < rest.size() && (rest[at] == '+' || rest[at] == '-')) ++at;
        const std::size_t exponent_start = at;
        while (at < rest.size() && digit(rest[at])) ++at;
        if (at == exponent_start) return std::nullopt;
    }
    // Any trailing character, such as a unit left on, rejects the whole text.
    if (at != rest.size()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Past a double's range: a negative exponent or a bare fraction came too close to zero,
        // anything else is too large, as the usual readers have it.
        const std::size_t e = rest.find_first_of("eE");
        // The exponent was checked above to have digits, so rest[e + 1] exists. For example
        // "1e-400" gives 0 and "1e400" gives infinity.
        const bool tiny =
            (e != std::string_view::npos && rest[e + 1] == '-') || rest.starts_with('.') || rest.starts_with("0.");
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc() || end != rest.data() + rest.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Deleter that lets a unique_ptr close the ICU case map on every return path.
struct CaseMapClose {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

// For "iso_a4_210x297mm" the last underscore gives "210x297mm", the prefix is "iso_a4", the class
// "iso" and the size name "a4". Only the first underscore of the prefix splits it, so a size name
// may hold further underscores.
std::optional<Described> Described::of(std::string_view media) {
    const std::size_t last = media.rfind('_');
    if (last == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = media.substr(0, last);
    const std::size_t first = prefix.find('_');
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view media_class = prefix.substr(0, first);
    const std::string_view size_name = prefix.substr(first + 1);
    std::string_view dimensions = media.substr(last + 1);
    // At least the two unit characters must follow the last underscore.
    if (dimensions.size() < 2) return std::nullopt;
    const std::string_view unit = dimensions.substr(dimensions.size() - 2);
    if (unit != "mm" && unit != "in") return std::nullopt;
    dimensions.remove_suffix(2);
    // The first 'x' splits the two sides, so "1x2x3mm" leaves "2x3" as the height, which the
    // number check rejects.
    const std::size_t x = dimensions.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const std::string_view width = dimensions.substr(0, x);
    const std::string_view height = dimensions.substr(x + 1);
    if (!number(width) || !number(height)) return std::nullopt;
    // custom_min_… and custom_max_… bound what a printer takes; they are no paper.
    if (media_class == "custom" && (size_name.starts_with("min") || size_name.starts_with("max"))) return std::nullopt;
    return Described{prefix, size_name, width, height, unit};
}

std::optional<Paper> Paper::of(std::string_view media) {
    const auto described = Described::of(media);
    if (!described) return std::nullopt;
    // Inches become millimetres: "na_letter_8.5x11in" gives 215.9 by 279.4. Both numbers already
    // parsed inside Described::of, so dereferencing them holds. The paper's name is the prefix,
    // here "na_letter".
    const double factor = described->unit == "mm" ? 1.0 : 25.4;
    return Paper{std::string(described->prefix), *number(described->width) * factor,
                 *number(described->height) * factor};
}

// "na_letter_8.5x11in" becomes "Letter (8.5 × 11 in)". Hyphens in the size name split words, each
// capitalized, and the dimensions appear as written, unconverted. A name that does not parse comes
// back unchanged.
std::string label(std::string_view media) {
    const auto described = Described::of(media);
    if (!described) return std::string(media);
    std::string out;
    std::string_view rest = described->size_name;
    for (;;) {
        const std::size_t hyphen = rest.find('-');
        // On the last piece hyphen is npos, so substr takes the rest of the text.
        out += capitalized(rest.substr(0, hyphen));
        if (hyphen == std::string_view::npos) break;
        out += ' ';
        rest.remove_prefix(hyphen + 1);
    }
    out += " (";
    out += described->width;
    out += " \u00d7 ";
    out += described->height;
    out += ' ';
    out += described->unit;
    out += ')';
    return out;
}

std::string capitalized(std::string_view word) {
    if (word.empty()) return {};
    const utf8::Decoded first = utf8::decode(word, 0);
    // A word whose first character is not valid UTF-8 is returned as it is.
    if (!first.valid) return std::string(word);
    const std::string_view head = word.substr(0, first.length);
    std::string out;
    // ASCII is upper-cased directly, with no case map opened.
    if (first.code_point < 0x80) {
        out += head[0] >= 'a' && head[0] <= 'z' ? static_cast<char>(head[0] - 'a' + 'A') : head[0];
    } else {
        UErrorCode status = U_ZERO_ERROR;
        // The empty locale id asks ICU for its root locale rules.
        std::unique_ptr<UCaseMap, CaseMapClose> map(ucasemap_open("", 0, &status));
        char upper[64];  // one character's full mapping is at most three characters
        // If opening or mapping fails, the status check below keeps the original character.
        const int32_t length = U_SUCCESS(status) ? ucasemap_utf8ToUpper(map.get(), upper, sizeof upper, head.data(),
                                                                        static_cast<int32_t>(head.size()), &status)
                                                 : 0;
        out = U_SUCCESS(status) ? std::string(upper, static_cast<std::size_t>(length)) : std::string(head);
    }
    // Everything after the first character is appended unchanged.
    out += word.substr(first.length);
    return out;
}

}  // namespace velmora::host::print_media

#pragma once
// Text helpers for messages: quoting a value the way messages show it, trimming Unicode
// white space and writing a number in plain decimals.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::text {

// The value between double quotes; quotes and backslashes escaped, tab, line feed, carriage
// return and nul as \t \n \r \0, other characters that do not print as \u{hex}.
std::string quoted(std::string_view text);

// The text without Unicode white space at either end.
std::string_view trimmed(std::string_view text);

// Empty once Unicode white space is removed from both ends.
inline bool is_blank(std::string_view text) { return trimmed(text).empty(); }

// Plain decimal notation, never an exponent, with the fewest digits that read back as the
// same number: "0", "-1.5", "1.25".
std::string shortest_decimal(double value);

// Digits of `base` (10, or 16 in either letter case) after one optional "+", read as a number
// no larger than `most`; nothing for any other text, an empty one or a sign alone included.
std::optional<std::uint64_t> unsigned_number(std::string_view text, unsigned base = 10,
                                             std::uint64_t most = UINT64_MAX);

}  // namespace velmora::text

#include "velmora/text.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include "velmora/utf8.hpp"

namespace velmora::text {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Characters that show nothing by themselves or change how their neighbours show: controls,
// separators other than the plain space, format characters, combining marks that would sit on
// the quote, private-use characters and noncharacters. A message escapes them so the reader
// sees what is really in the file.
bool does_not_print(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range ranges[] = {
        {0x00, 0x1F},       {0x7F, 0x9F},       {0xA0, 0xA0},       {0xAD, 0xAD},
        {0x300, 0x36F},     {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
        {0x70F, 0x70F},     {0x8E2, 0x8E2},     {0x1680, 0x1680},   {0x180B, 0x180F},
        {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x2000, 0x200F},   {0x2028, 0x202F},
        {0x205F, 0x2064},   {0x2066, 0x206F},   {0x20D0, 0x20FF},   {0x3000, 0x3000},
        {0xD800, 0xDFFF},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},
        {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
        {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
    };
    if ((c & 0xFFFE) == 0xFFFE) return true;  // noncharacters at the end of every plane
    for (const auto& range : ranges) {
        if (c >= range.first && c <= range.last) return true;
    }
    return false;
}

void append_hex(std::string& out, char32_t c) {
    std::array<char, 8> digits{};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(),
                                   static_cast<std::uint32_t>(c), 16);
    out += "\\u{";
    out.append(digits.data(), end);
    out += '}';
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = utf8::decode(text, at);
        const char32_t c = decoded.valid ? decoded.code_point : utf8::replacement;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default:
                if (does_not_print(c)) {
                    append_hex(out, c);
                } else if (decoded.valid) {
                    out.append(text.substr(at, decoded.length));
                } else {
                    utf8::append(out, utf8::replacement);
                }
        }
        at += decoded.length;
    }
    out += '"';
    return out;
}

std::string_view trimmed(std::string_view text) {
    // Decode forwards to find the first character that is not white space, and remember
    // where the last such character ends.
    std::size_t first = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = utf8::decode(text, at);
        if (!decoded.valid || !is_white_space(decoded.code_point)) {
            if (first == text.size()) first = at;
            end = at + decoded.length;
        }
        at += decoded.length;
    }
    if (first == text.size()) return text.substr(0, 0);
    return text.substr(first, end - first);
}

std::string shortest_decimal(double value) {
    // The longest fixed form of a double is a little over 300 digits.
    std::array<char, 400> buffer{};
    auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return std::string(buffer.data(), end);
}

std::optional<std::uint64_t> unsigned_number(std::string_view text, unsigned base, std::uint64_t most) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit = base;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        if (digit >= base || value > (most - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

}  // namespace velmora::text

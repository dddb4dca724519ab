/*
 * Writes and reads back the .desktop entries of installed web apps. file_stem derives a file name
 * from a start address. desktop_entry writes an Application entry whose Exec line runs `velmora
 * open-app` with the address as one quoted argument, plus a key recording where the app was
 * installed from. installed_from reads that key back, undoing escaped.
 */
#include "velmora/launch/desktop_entry.hpp"

#include "velmora/launch/web_address.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch::desktop_entry {

namespace {

constexpr std::string_view installed_key = "X-Velmora-Installed-From=";

// Only lowercase letters, digits and '.' belong to a word; the input is lowercased before this is
// asked.
bool word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
}

// The start address as one quoted Exec argument.
std::string exec_argument(std::string_view start) {
    // Quoting happens in three layers. First the address is double-quoted, with '"', '$', '\\' and
    // '`' backslashed. Then the result passes through escaped, which doubles every backslash.
    // Finally '%' is doubled, since '%' starts an Exec field code. So a"b%c becomes "a\\"b%%c".
    std::string quoted = "\"";
    for (char c : start) {
        if (c == '"' || c == '$' || c == '\\' || c == '`') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : escaped(quoted)) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

}  // namespace

std::string file_stem(std::string_view address) {
    const std::size_t mark = address.find("://");
    if (mark != std::string_view::npos) address = address.substr(mark + 3);
    address = address.substr(0, address.find_first_of("?#"));
    const std::string lowered = web_address::ascii_lower(address);
    std::string stem = "velmora-app-";
    bool first = true;
    std::size_t i = 0;
    while (i < lowered.size()) {
        if (!word_byte(lowered[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < lowered.size() && word_byte(lowered[i])) ++i;
        if (!first) stem += '-';
        stem += lowered.substr(start, i - start);
        first = false;
    }
    return stem;
}

// Backslash-escapes tab, newline, carriage return and backslash, so the value stays on one line of
// the entry.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

std::string desktop_entry(std::string_view name, std::string_view start, const std::optional<std::string>& icon,
                          std::string_view installed_from) {
    std::string out = "[Desktop Entry]\nType=Application\nName=" + escaped(name) + "\n";
    if (icon) out += "Icon=" + escaped(utf8::sanitized(*icon)) + "\n";
    out += "Exec=velmora open-app " + exec_argument(start) + "\n";
    out += std::string(installed_key) + escaped(installed_from) + "\n";
    return out;
}

// Scans the entry line by line for the first line that begins with the key, stripping one trailing
// '\r' from every line that ends in a newline. The escapes are then undone: "\\n", "\\r" and "\\t"
// become control characters, a backslash before any other character yields that character, and a
// lone trailing backslash is kept. Without such a line the result is nullopt.
std::optional<std::string> installed_from(std::string_view entry) {
    std::size_t at = 0;
    // `<=` lets the loop also look at the empty text after a final newline; the break on the last
    // line is what ends it.
    while (at <= entry.size()) {
        const std::size_t end = entry.find('\n', at);
        std::string_view line = entry.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(installed_key)) {
            const std::string_view value = line.substr(installed_key.size());
            std::string out;
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (value[i] != '\\' || i + 1 == value.size()) {
                    out += value[i];
                    continue;
                }
                const char next = value[++i];
                out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
            }
            return out;
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace velmora::launch::desktop_entry

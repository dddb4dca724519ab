/*
 * Loads the hwdata pnp.ids table, which maps a vendor id to a vendor name, and uses it to spell
 * out the vendor part of a monitor name. read_the_table tries the candidate paths in order, checks
 * that the text is UTF-8 and hands it to parse. parse splits the text into lines and keys each one
 * by its upper-cased first word. Vendors::spelled_out later looks up a monitor name's first word
 * in that map, and NoTable::message turns each failure kind into text.
 */
#include "velmora/compositor/outputs/pnp_ids.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "velmora/utf8.hpp"

namespace velmora::compositor::pnp_ids {

namespace {

// The code points treated as whitespace are tab through carriage return, space, and the Unicode
// separators listed here.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The first whitespace character of the line: its offset and length; none when it has none.
std::optional<std::pair<std::size_t, std::size_t>> first_space(std::string_view line) {
    // The walk goes by decoded code points. A byte sequence that is not valid UTF-8 is stepped
    // over by its decoded length and never counts as a space.
    for (std::size_t at = 0; at < line.size();) {
        const utf8::Decoded c = utf8::decode(line, at);
        if (c.valid && is_space(c.code_point)) return std::pair{at, c.length};
        at += c.length;
    }
    return std::nullopt;
}

// Both ends are trimmed by whole code points, and trimming stops at the first invalid or non-space
// one.
std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        const utf8::Decoded c = utf8::decode(text, 0);
        if (!c.valid || !is_space(c.code_point)) break;
        text.remove_prefix(c.length);
    }
    while (!text.empty()) {
        // Step back over one code point.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const utf8::Decoded c = utf8::decode(text, start);
        if (!c.valid || start + c.length != text.size() || !is_space(c.code_point)) break;
        text.remove_suffix(c.length);
    }
    return text;
}

// Only ASCII a–z are upper-cased; any other byte passes through unchanged.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string joined(const std::vector<std::filesystem::path>& paths) {
    std::string out;
    for (const auto& path : paths) {
        if (!out.empty()) out += ", ";
        out += path.string();
    }
    return out;
}

}  // namespace

std::string NoTable::message() const {
    if (const auto* none = std::get_if<NoneFound>(&why))
        return "no pnp.ids where hwdata keeps one; looked in " + joined(none->looked_in);
    if (const auto* unreadable = std::get_if<Unreadable>(&why))
        return "could not read the pnp.ids at " + unreadable->path.string() + ": " + unreadable->error;
    // Reached only when why is neither NoneFound nor Unreadable, so std::get takes it as Empty.
    return "the pnp.ids at " + std::get<Empty>(why).path.string() + " names no vendors at all";
}

// The id is everything before the first ASCII space, upper-cased, and the rest is appended after
// the vendor name. If "ABC" maps to N, then "abc X1" gives "N X1" and "abc" alone gives N. An
// unknown id gives nullopt.
std::optional<std::string> Vendors::spelled_out(std::string_view monitor) const {
    const std::size_t space = monitor.find(' ');
    const std::string id = upper(monitor.substr(0, space));
    const std::string_view rest = space == std::string_view::npos ? std::string_view{} : monitor.substr(space + 1);
    const auto found = names_.find(id);
    if (found == names_.end()) return std::nullopt;
    if (rest.empty()) return found->second;
    return found->second + " " + std::string(rest);
}

// A line with a leading '#' after trimming is a comment. Ids are cut from the untrimmed line, so a
// line that starts with whitespace has an empty id and is skipped. When an id appears twice, the
// later line wins because of insert_or_assign.
Vendors parse(std::string_view text) {
    std::unordered_map<std::string, std::string> names;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Removing a trailing '\r' lets files with CRLF line endings parse like files with LF
        // endings.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view content = trim(line);
        if (!content.empty() && content.front() == '#') continue;
        const auto space = first_space(line);
        if (!space) continue;
        const std::string id = upper(line.substr(0, space->first));
        const std::string_view name = trim(line.substr(space->first + space->second));
        if (id.empty() || name.empty()) continue;
        names.insert_or_assign(id, std::string(name));
    }
    return Vendors(std::move(names));
}

// Only a missing file (ENOENT) moves on to the next candidate. The first file that opens decides
// the result: if it cannot be read, is not UTF-8 or names no vendors, the whole call fails without
// trying later paths.
Result<Vendors, NoTable> read_the_table(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& path : candidates) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            const int error = errno;
            if (error == ENOENT) continue;
            return fail(NoTable{Unreadable{path, std::strerror(error)}});
        }
        std::ostringstream read;
        read << file.rdbuf();
        if (file.bad()) return fail(NoTable{Unreadable{path, "the file could not be read to its end"}});
        const std::string text = std::move(read).str();
        if (!utf8::valid(text)) return fail(NoTable{Unreadable{path, "stream did not contain valid UTF-8"}});
        Vendors vendors = parse(text);
        if (vendors.size() == 0) return fail(NoTable{Empty{path}});
        return vendors;
    }
    return fail(NoTable{NoneFound{candidates}});
}

Result<Vendors, NoTable> read_the_table() {
    std::vector<std::filesystem::path> candidates;
    // The path in VELMORA_PNP_IDS is tried first, but only when its value is valid UTF-8; the two
    // hwdata locations follow.
    if (const char* named = std::getenv("VELMORA_PNP_IDS"); named != nullptr && utf8::valid(named))
        candidates.emplace_back(named);
    candidates.emplace_back("/usr/share/hwdata/pnp.ids");
    candidates.emplace_back("/usr/share/misc/pnp.ids");
    return read_the_table(candidates);
}

}  // namespace velmora::compositor::pnp_ids

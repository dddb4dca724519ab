#include "velmora/host/desktop_files/file_filters.hpp"

#include <algorithm>
#include <cerrno>

#include "velmora/host/file_bytes.hpp"
#include "velmora/host/text_lines.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host::file_filters {

namespace {

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void add_once(Extensions& list, std::string extension) {
    if (std::find(list.begin(), list.end(), extension) == list.end()) list.push_back(std::move(extension));
}

}  // namespace

Result<MimeTypes, SysError> MimeTypes::read(const std::vector<std::filesystem::path>& directories) {
    MimeTypes table;
    for (const auto& directory : directories) {
        auto text = read_file(directory / "mime" / "globs2");
        if (!text) {
            // A directory without globs2 is skipped; any other read error, or text that is not
            // UTF-8, fails the whole read.
            if (text.error().kind() == ErrorKind::NotFound) continue;
            return fail(text.error());
        }
        if (!utf8::valid(*text)) return fail(SysError(EILSEQ));
        for (std::string_view line : lines(*text)) {
            if (line.starts_with('#')) continue;
            // Lines look like weight:type:glob with optional further fields, and lines with fewer
            // than two colons are skipped. e.g. "50:image/png:*.png" adds png under image/png;
            // without a third colon the glob runs to the end of the line.
            const std::size_t first = line.find(':');
            if (first == std::string_view::npos) continue;
            const std::size_t second = line.find(':', first + 1);
            if (second == std::string_view::npos) continue;
            const std::string_view type = line.substr(first + 1, second - first - 1);
            const std::string_view glob = line.substr(second + 1, line.find(':', second + 1) - second - 1);
            auto extension = glob_extension(glob);
            if (!extension) continue;
            add_once(table.types[std::string(type)], std::move(*extension));
        }
    }
    return table;
}

const Extensions* MimeTypes::of(std::string_view mime_type) const {
    auto found = types.find(mime_type);
    return found == types.end() ? nullptr : &found->second;
}

Extensions MimeTypes::extensions_of(std::string_view media_type) const {
    Extensions found;
    for (const auto& [type, list] : types) {
        // Matches the part before the slash, and extensions from different types are appended
        // without removing repeats.
        if (type.substr(0, type.find('/')) == media_type) found.insert(found.end(), list.begin(), list.end());
    }
    return found;
}

std::optional<std::string> glob_extension(std::string_view glob) {
    // Only "*." followed by at least one character qualifies, and results are lowercased.
    if (!glob.starts_with("*.") || glob.size() < 3) return std::nullopt;
    std::string extension;
    for (std::size_t at = 2; at < glob.size();) {
        const char c = glob[at];
        if (c == '*' || c == '?' || c == ']') return std::nullopt;
        if (c != '[') {
            extension += lowered(c);
            ++at;
            continue;
        }
        // A bracket class is accepted only when every member is the same letter up to case; e.g.
        // "*.[Pp][Nn][Gg]" gives png, but "[ab]" or "[a-z]" rejects the glob. An unclosed '['
        // takes the rest of the glob as its members.
        const std::size_t close = glob.find(']', at + 1);
        const std::string_view members = glob.substr(at + 1, close == std::string_view::npos ? std::string_view::npos : close - at - 1);
        if (members.empty()) return std::nullopt;
        const char member = lowered(members[0]);
        if (!std::all_of(members.begin(), members.end(), [member](char m) { return lowered(m) == member; })) {
            return std::nullopt;
        }
        extension += member;
        at = close == std::string_view::npos ? glob.size() : close + 1;
    }
    return extension;
}

std::optional<Extensions> extensions(const std::vector<Pattern>& patterns, const MimeTypes& table) {
    Extensions found;
    for (const auto& [kind, text] : patterns) {
        // Kind 0 holds a glob and kind 1 a MIME type; other kinds are ignored.
        if (kind == 0) {
            // A "*" glob returns an empty list at once, unlike std::nullopt below, which means no
            // pattern yielded any extension.
            if (text == "*") return Extensions{};
            if (auto extension = glob_extension(text)) add_once(found, std::move(*extension));
        } else if (kind == 1) {
            if (std::string_view(text).ends_with("/*")) {
                for (auto& extension : table.extensions_of(std::string_view(text).substr(0, text.size() - 2))) {
                    add_once(found, std::move(extension));
                }
            } else if (const Extensions* list = table.of(text)) {
                for (const auto& extension : *list) add_once(found, extension);
            }
        }
    }
    if (found.empty()) return std::nullopt;
    return found;
}

}  // namespace velmora::host::file_filters

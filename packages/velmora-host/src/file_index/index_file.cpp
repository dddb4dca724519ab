#include "velmora/host/file_index/index_file.hpp"

#include "velmora/host/file_bytes.hpp"
#include "velmora/host/text_lines.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host {

namespace {

constexpr std::string_view header = "velmora-file-index 1";

bool acceptable(std::string_view line) {
    if (line.starts_with('/')) return false;
    for (std::size_t at = 0; at <= line.size();) {
        std::size_t end = line.find('/', at);
        if (end == std::string_view::npos) end = line.size();
        if (line.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

bool writable(std::string_view path) { return path.find('\n') == std::string_view::npos && !path.ends_with('\r'); }

}  // namespace

std::string IndexFileError::message() const {
    switch (what) {
        case Case::Missing: return "nothing has been written down yet";
        case Case::Unreadable: return "it could not be read: " + cause;
        case Case::NotAnIndex: return "it is not an index this build wrote";
    }
    return {};
}

std::optional<std::filesystem::path> index_location::index_file(
    const std::function<std::optional<std::string>(const std::string&)>& lookup) {
    std::filesystem::path base;
    if (auto cache = lookup("XDG_CACHE_HOME"); cache && cache->starts_with('/')) {
        base = *cache;
    } else if (auto home = lookup("HOME"); home && home->starts_with('/')) {
        base = std::filesystem::path(*home) / ".cache";
    } else {
        return std::nullopt;
    }
    return base / "velmora" / "file-index";
}

Result<std::vector<std::string>, IndexFileError> index_file::read(const std::filesystem::path& path) {
    using Case = IndexFileError::Case;
    auto text = read_file(path);
    if (!text) {
        if (text.error().kind() == ErrorKind::NotFound) return fail(IndexFileError{Case::Missing});
        return fail(IndexFileError{Case::Unreadable, text.error().text()});
    }
    if (!utf8::valid(*text)) return fail(IndexFileError{Case::NotAnIndex});
    const auto all = host::lines(*text);
    if (all.empty() || all.front() != header) return fail(IndexFileError{Case::NotAnIndex});
    std::vector<std::string> paths;
    paths.reserve(all.size() - 1);
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i].empty()) continue;
        if (!acceptable(all[i])) return fail(IndexFileError{Case::NotAnIndex});
        paths.emplace_back(all[i]);
    }
    return paths;
}

std::string index_file::lines(const std::vector<std::string>& paths) {
    std::size_t size = header.size() + 1;
    for (const auto& path : paths) size += path.size() + 1;
    std::string text;
    text.reserve(size);
    text += header;
    text += '\n';
    for (const auto& path : paths) {
        if (!writable(path)) continue;
        text += path;
        text += '\n';
    }
    return text;
}

Result<Unit, SysError> index_file::write(const std::filesystem::path& path, const std::vector<std::string>& paths) {
    if (path.has_parent_path()) {
        if (auto made = make_directories(path.parent_path()); !made) return made;
    }
    return replace_file(path.string(), lines(paths));
}

}  // namespace velmora::host

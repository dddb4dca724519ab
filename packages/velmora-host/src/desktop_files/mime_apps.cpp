#include "velmora/host/desktop_files/mime_apps.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "velmora/host/file_bytes.hpp"
#include "velmora/host/text_lines.hpp"
#include "velmora/text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host::mime_apps {

namespace {

std::optional<std::string> text_of(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text || !utf8::valid(*text)) return std::nullopt;
    return std::move(text).value();
}

std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t end = text.find(at, from);
        if (end == std::string_view::npos) end = text.size();
        pieces.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return pieces;
}

std::optional<Installed> entry(std::string id, const std::filesystem::path& path) {
    auto text = text_of(path);
    if (!text) return std::nullopt;
    std::map<std::string, std::string, std::less<>> keys;
    std::string_view group;
    for (std::string_view line : lines(*text)) {
        line = text::trimmed(line);
        if (line.starts_with('[')) {
            group = line;
            continue;
        }
        if (group != "[Desktop Entry]" || line.starts_with('#')) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        keys.emplace(std::string(text::trimmed(line.substr(0, equals))), std::string(text::trimmed(line.substr(equals + 1))));
    }
    const auto key = [&keys](std::string_view name) -> const std::string* {
        auto found = keys.find(name);
        return found == keys.end() ? nullptr : &found->second;
    };
    const std::string* type = key("Type");
    const std::string* hidden = key("Hidden");
    if (keys.empty() || key("Exec") == nullptr || type == nullptr || *type != "Application" ||
        (hidden != nullptr && *hidden == "true")) {
        return std::nullopt;
    }
    const std::string* mime_types = key("MimeType");
    return Installed{std::move(id), *key("Exec"), mime_types ? *mime_types : std::string()};
}

// The bytes of the character at `at`; a stray byte counts as one.
std::size_t character_length(std::string_view text, std::size_t at) {
    return std::max<std::size_t>(1, utf8::sequence_length(text, at));
}

using Walking = std::set<std::pair<dev_t, ino_t>>;

void collect(const std::filesystem::path& root, const std::filesystem::path& directory, Walking& walking,
             std::vector<std::pair<std::string, std::filesystem::path>>& found) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) return;
    const auto key = std::make_pair(status.st_dev, status.st_ino);
    if (!walking.insert(key).second) return;  // a link back into a directory being walked
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path path = it->path();
        std::error_code status_error;
        if (std::filesystem::is_directory(path, status_error)) {
            collect(root, path, walking, found);
            continue;
        }
        const std::string name = path.filename().string();
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || std::string_view(name).substr(dot + 1) != "desktop") continue;
        std::string id = utf8::sanitized(path.lexically_relative(root).string());
        std::replace(id.begin(), id.end(), '/', '-');
        found.emplace_back(std::move(id), path);
    }
    walking.erase(key);
}

}  // namespace

Paths lists(const std::optional<std::string>& config_home, const std::optional<std::string>& config_dirs,
            const Paths& application_dirs, const std::optional<std::filesystem::path>& home, std::string_view desktop) {
    Paths directories;
    if (config_home && !config_home->empty()) {
        directories.emplace_back(*config_home);
    } else if (home) {
        directories.push_back(*home / ".config");
    }
    // Named: the pieces point into it, and a temporary in the loop's head would be gone first.
    const std::string dirs = config_dirs && !config_dirs->empty() ? *config_dirs : "/etc/xdg";
    for (std::string_view dir : split(dirs, ':')) {
        directories.emplace_back(std::string(dir));
    }
    directories.insert(directories.end(), application_dirs.begin(), application_dirs.end());
    Paths files;
    for (const auto& dir : directories) {
        files.push_back(dir / (std::string(desktop) + "-mimeapps.list"));
        files.push_back(dir / "mimeapps.list");
    }
    return files;
}

std::vector<std::string> listed(std::string_view text, std::string_view header, std::string_view mime_type) {
    std::vector<std::string> ids;
    std::string_view group;
    for (std::string_view line : lines(text)) {
        line = text::trimmed(line);
        if (line.starts_with('[')) {
            group = line;
            continue;
        }
        if (group != header) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || text::trimmed(line.substr(0, equals)) != mime_type) continue;
        for (std::string_view piece : split(line.substr(equals + 1), ';')) {
            piece = text::trimmed(piece);
            if (!piece.empty()) ids.emplace_back(piece);
        }
    }
    return ids;
}

std::vector<std::pair<std::string, std::filesystem::path>> entry_files(const std::filesystem::path& root,
                                                                       const std::filesystem::path& directory) {
    std::vector<std::pair<std::string, std::filesystem::path>> found;
    Walking walking;
    collect(root, directory, walking, found);
    return found;
}

std::vector<Installed> installed(const Paths& application_dirs) {
    std::map<std::string, std::filesystem::path> first;
    for (const auto& dir : application_dirs) {
        for (auto& [id, path] : entry_files(dir, dir)) first.emplace(std::move(id), std::move(path));
    }
    std::vector<Installed> entries;
    for (auto& [id, path] : first) {
        if (auto usable = entry(id, path)) entries.push_back(std::move(*usable));
    }
    return entries;
}

std::optional<Handler> default_handler(std::string_view mime_type, const Paths& association_files,
                                       const Paths& application_dirs) {
    std::vector<std::string> removed, defaults, added;
    for (const auto& file : association_files) {
        auto text = text_of(file);
        if (!text) continue;
        for (auto& id : listed(*text, "[Removed Associations]", mime_type)) removed.push_back(std::move(id));
        for (auto& id : listed(*text, "[Default Applications]", mime_type)) defaults.push_back(std::move(id));
        for (auto& id : listed(*text, "[Added Associations]", mime_type)) added.push_back(std::move(id));
    }
    const std::vector<Installed> entries = installed(application_dirs);
    defaults.insert(defaults.end(), added.begin(), added.end());
    for (const auto& id : defaults) {
        for (const auto& entry : entries) {
            if (entry.id == id) return Handler{entry.id, entry.exec};
        }
    }
    for (const auto& entry : entries) {
        const auto types = split(entry.mime_types, ';');
        if (std::find(types.begin(), types.end(), mime_type) != types.end() &&
            std::find(removed.begin(), removed.end(), entry.id) == removed.end()) {
            return Handler{entry.id, entry.exec};
        }
    }
    return std::nullopt;
}

std::optional<Expanded> expanded(std::string_view exec, std::string_view uri) {
    std::string unescaped;
    for (std::size_t at = 0; at < exec.size(); ++at) {
        if (exec[at] != '\\' || at + 1 == exec.size()) {
            unescaped += exec[at];
            continue;
        }
        const char next = exec[++at];
        switch (next) {
            case '\\': unescaped += '\\'; break;
            case 'n': unescaped += '\n'; break;
            case 'r': unescaped += '\r'; break;
            case 's': unescaped += ' '; break;
            case 't': unescaped += '\t'; break;
            default: unescaped += '\\', unescaped += next;
        }
    }
    Expanded result;
    std::string argument;
    bool quoting = false;
    for (std::size_t at = 0; at < unescaped.size(); ++at) {
        const char c = unescaped[at];
        if (c == ' ' && !quoting) {
            if (!argument.empty()) result.arguments.push_back(std::exchange(argument, {}));
        } else if (c == '"') {
            quoting = !quoting;
        } else if (c == '%') {
            if (++at == unescaped.size()) return std::nullopt;
            const char code = unescaped[at];
            if (code == '%') {
                argument += '%';
            } else if (code == 'u' || code == 'U') {
                argument += uri;
                result.asked_for_the_uri = true;
            } else {
                at += character_length(unescaped, at) - 1;
            }
        } else if (c == '\\' && quoting) {
            if (++at == unescaped.size()) return std::nullopt;
            const std::size_t length = character_length(unescaped, at);
            argument += unescaped.substr(at, length);
            at += length - 1;
        } else {
            argument += c;
        }
    }
    if (quoting) return std::nullopt;
    if (!argument.empty()) result.arguments.push_back(std::move(argument));
    if (result.arguments.empty()) return std::nullopt;
    return result;
}

std::optional<std::vector<std::string>> Handler::command(std::string_view uri) const {
    auto line = expanded(exec, uri);
    if (!line) return std::nullopt;
    if (!line->asked_for_the_uri) line->arguments.emplace_back(uri);
    return std::move(line->arguments);
}

std::optional<std::vector<std::string>> launch_command(std::string_view app_id, const Paths& application_dirs) {
    const std::string id = std::string(app_id) + ".desktop";
    for (const auto& entry : installed(application_dirs)) {
        if (entry.id != id) continue;
        auto line = expanded(entry.exec, "");
        if (!line) return std::nullopt;
        return std::move(line->arguments);
    }
    return std::nullopt;
}

}  // namespace velmora::host::mime_apps

#include "velmora/launch/shell_path.hpp"

#include <sys/stat.h>

#include <vector>

#include "velmora/launch/environment.hpp"
#include "velmora/launch/path_names.hpp"
#include "velmora/text.hpp"

namespace velmora::launch {

std::string Shell::file() const { return joined(root, module); }

std::string Shell::debug() const {
    return "Shell { root: " + text::quoted(shown(root)) + ", module: " + text::quoted(shown(module)) + " }";
}

Kind kind_here(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return Kind::Nothing;
    return S_ISDIR(status.st_mode) ? Kind::Directory : Kind::NotADirectory;
}

std::string ShellPathError::message() const {
    const std::string t = shown(text);
    switch (variant) {
    case Variant::Both:
        return "given both a page and a path to one, and they are not the same instruction: VELMORA_PAGE=" +
               shown(page) + ", the argument " + t + ". Pass one.";
    case Variant::Nothing:
        return "no shell at '" + t + "' \u2014 it is neither a file nor a directory";
    case Variant::Directory:
        return "'" + t + "' is a directory, and a shell is one built JavaScript module. Name the module itself \u2014 `velmora " +
               t + "/shell.js`, if that is what your build emitted.";
    case Variant::NoHome:
        break;
    }
    return "'" + t + "' starts at a home directory and HOME is not set, so there is nowhere for it to start. Write the "
           "path out in full.";
}

std::string cleaned(std::string_view path) {
    std::string out = path.starts_with('/') ? "/" : "";
    bool first = true;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || (part == "." && !(first && out.empty()))) continue;
        if (!out.empty() && !out.ends_with('/')) out += '/';
        out += part;
        first = false;
    }
    return out;
}

Result<Shell, ShellPathError> shell_module(std::string_view text, const std::optional<std::string>& page,
                                           std::string_view directory, const std::optional<std::string>& home,
                                           const KindTest& kind) {
    const bool path_like = text.find('/') != std::string_view::npos || text == "." || text == ".." ||
                           text.starts_with('~');
    if (path_like && page) return fail(ShellPathError{ShellPathError::Variant::Both, std::string(text), *page});
    std::string chosen;
    if (path_like) {
        chosen = text;
    } else if (page) {
        chosen = *page;
    } else {
        if (kind(joined(directory, text)) == Kind::Nothing)
            return fail(ShellPathError{ShellPathError::Variant::Nothing, std::string(text), {}});
        chosen = text;
    }
    if (chosen == "~" || chosen.starts_with("~/")) {
        if (!home) return fail(ShellPathError{ShellPathError::Variant::NoHome, chosen, {}});
        std::string_view rest = std::string_view(chosen).substr(1);
        while (rest.starts_with('/')) rest.remove_prefix(1);
        chosen = joined(*home, rest);
    }
    const std::string path = cleaned(joined(directory, chosen));
    switch (kind(path)) {
    case Kind::Nothing:
        return fail(ShellPathError{ShellPathError::Variant::Nothing, path, {}});
    case Kind::Directory:
        return fail(ShellPathError{ShellPathError::Variant::Directory, path, {}});
    case Kind::NotADirectory:
        break;
    }
    auto name = file_name(path);
    auto folder = parent(path);
    check(name && folder,
          "`exists` said this names a file, and a path that names a file has both a last component and something in "
          "front of it");
    return Shell{std::string(*folder), std::string(*name)};
}

}  // namespace velmora::launch

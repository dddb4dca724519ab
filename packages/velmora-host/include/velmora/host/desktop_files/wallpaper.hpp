#pragma once
// The pictures set through the Wallpaper portal: copies of them in a directory of their own,
// listed in its wallpaper.json, which is read again at the next start.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/host/desktop_files/io_error.hpp"
#include "velmora/protocol/portal_request.hpp"
#include "velmora/result.hpp"

namespace velmora::host {

// The largest picture copied as a wallpaper; a larger one is refused before any of it is read.
inline constexpr std::uint64_t largest_wallpaper = std::uint64_t{128} << 20;

class Wallpapers {
public:
    // An empty record when the directory holds no wallpaper.json yet.
    static Result<Wallpapers, IoError> load(std::filesystem::path dir);

    // Copies the source (a regular file) in as "<target>-<stamp>[.<extension>]" with its
    // permission bits (a private picture stays private), rewrites wallpaper.json and removes
    // the copies nothing names any more.
    Result<Unit, IoError> set(protocol::WallpaperTarget target, const std::filesystem::path& source,
                              std::uint64_t stamp);

    std::filesystem::path dir;
    std::optional<std::string> background;
    std::optional<std::string> lockscreen;
};

namespace wallpaper {

// The record's directory: velmora/wallpaper under XDG_STATE_HOME (when absolute) or
// ~/.local/state; without either, under a folder of this user's own in the temporary
// directory, made 0700 and refused when it is a link or belongs to someone else.
Result<std::filesystem::path, IoError> directory(
    const std::function<std::optional<std::string>(const std::string&)>& lookup,
    const std::filesystem::path& temporary);

// The path of a "file:///..." URI with its %XX escapes decoded; nothing for any other URI, an
// escape that is not two hex digits, an encoded NUL, or a path that is not UTF-8.
std::optional<std::string> local_path(std::string_view uri);

}  // namespace wallpaper

}  // namespace velmora::host

#include "velmora/host/desktop_files/wallpaper.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

#include "velmora/host/file_bytes.hpp"
#include "velmora/json/io.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/regular_file.hpp"
#include "velmora/protocol/desktop_state.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host {

namespace {

std::string_view word(protocol::WallpaperTarget target) {
    switch (target) {
        case protocol::WallpaperTarget::Background: return "background";
        case protocol::WallpaperTarget::Lockscreen: return "lockscreen";
        case protocol::WallpaperTarget::Both: return "both";
    }
    return "both";
}

std::optional<std::string> extension_of(const std::filesystem::path& source) {
    const std::string name = source.filename().string();
    if (name.empty() || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return utf8::sanitized(std::string_view(name).substr(dot + 1));
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


IoError too_large() {
    return {ErrorKind::FileTooLarge, "a wallpaper is at most " + std::to_string(largest_wallpaper) + " bytes"};
}

}  // namespace

Result<Wallpapers, IoError> Wallpapers::load(std::filesystem::path dir) {
    auto bytes = read_file(dir / "wallpaper.json");
    if (!bytes) {
        if (bytes.error().kind() == ErrorKind::NotFound) return Wallpapers{std::move(dir), {}, {}};
        return fail(IoError::of(bytes.error()));
    }
    auto record = json::read<protocol::PortalWallpaper>(*bytes);
    if (!record) {
        const bool stopped_early = record.error().message.starts_with("EOF while parsing");
        return fail(IoError{stopped_early ? ErrorKind::UnexpectedEof : ErrorKind::InvalidData, record.error().to_string()});
    }
    return Wallpapers{std::move(dir), std::move(record->background), std::move(record->lockscreen)};
}

Result<Unit, IoError> Wallpapers::set(protocol::WallpaperTarget target, const std::filesystem::path& source,
                                      std::uint64_t stamp) {
    if (auto made = make_directories(dir); !made) return fail(IoError::of(made.error()));
    // Only a plain file is copied: a pipe or a device would hang the copy or never end it.
    auto opened = open_regular_file(source.string());
    if (!opened && opened.error().code() == EINVAL)
        return fail(IoError{ErrorKind::InvalidInput, "a wallpaper is a regular file"});
    if (!opened) return fail(IoError::of(opened.error()));
    const OwnedFd from = std::move(opened).value();
    struct stat status {};
    if (::fstat(from.get(), &status) != 0) return fail(IoError::of(SysError::last()));
    if (static_cast<std::uint64_t>(status.st_size) > largest_wallpaper) return fail(too_large());

    std::string name = std::string(word(target)) + "-" + std::to_string(stamp);
    if (auto extension = extension_of(source)) name += "." + *extension;
    const std::filesystem::path copy = dir / name;
    bool grew = false;
    auto copied = replace_file_with(copy.string(), [&from, &grew](int to) -> Result<Unit, SysError> {
        char buffer[65536];
        std::uint64_t done = 0;
        for (;;) {
            const ssize_t got = ::read(from.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(SysError::last());
            if (got == 0) return Unit{};
            done += static_cast<std::uint64_t>(got);
            // A file that grows while it is copied is held to the same bound.
            if (done > largest_wallpaper) {
                grew = true;
                return fail(SysError(EFBIG));
            }
            if (auto put = write_all(to, std::string_view(buffer, static_cast<std::size_t>(got))); !put) return put;
        }
    }, {.created = static_cast<mode_t>(status.st_mode & 0777), .exact = true});
    if (!copied) return fail(grew ? too_large() : IoError::of(copied.error()));
    const std::string recorded = utf8::sanitized(copy.string());

    protocol::PortalWallpaper next{background, lockscreen};
    if (target != protocol::WallpaperTarget::Lockscreen) next.background = recorded;
    if (target != protocol::WallpaperTarget::Background) next.lockscreen = recorded;
    if (auto written = replace_file((dir / "wallpaper.json").string(), json::to_string(next));
        !written) {
        return fail(IoError::of(written.error()));
    }

    // From here wallpaper.json names the new copies, and so does the record, whatever a
    // removal below says.
    const auto named = [&next](const std::optional<std::string>& path) {
        return path == next.background || path == next.lockscreen;
    };
    // Only a copy of ours goes: wallpaper.json may have been edited by hand or planted, and
    // must not make the desktop delete whatever file it names.
    std::filesystem::path folder = dir.lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    const auto ours = [&folder](const std::string& path) {
        const std::filesystem::path copy = std::filesystem::path(path).lexically_normal();
        const std::string name = copy.filename().string();
        return copy.parent_path() == folder && !name.empty() && name != "wallpaper.json" &&
               name != "wallpaper.json.partial";
    };
    std::optional<IoError> first;
    const auto remove = [&](const std::optional<std::string>& path) {
        if (!path || named(path) || !ours(*path)) return;
        if (::unlink(path->c_str()) != 0 && !first) first = IoError::of(SysError::last());
    };
    remove(background);
    if (lockscreen != background) remove(lockscreen);
    background = std::move(next.background);
    lockscreen = std::move(next.lockscreen);
    if (first) return fail(std::move(*first));
    return Unit{};
}

namespace wallpaper {

Result<std::filesystem::path, IoError> directory(
    const std::function<std::optional<std::string>(const std::string&)>& lookup,
    const std::filesystem::path& temporary) {
    if (auto state = lookup("XDG_STATE_HOME"); state && state->starts_with('/')) {
        return std::filesystem::path(*state) / "velmora" / "wallpaper";
    }
    if (auto home = lookup("HOME"); home && home->starts_with('/')) {
        return std::filesystem::path(*home) / ".local" / "state" / "velmora" / "wallpaper";
    }
    // A shared temporary directory: the folder must be ours alone, or another user could
    // have placed it, or a link in its stead, to take the copies over.
    const std::filesystem::path own = temporary / ("velmora-" + std::to_string(::getuid()));
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return fail(IoError::of(SysError::last()));
    struct stat status {};
    if (::lstat(own.c_str(), &status) != 0) return fail(IoError::of(SysError::last()));
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() || (status.st_mode & 077) != 0) {
        return fail(IoError{ErrorKind::PermissionDenied, own.string() + " is not a private folder of this user"});
    }
    return own / "wallpaper";
}

std::optional<std::string> local_path(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (!uri.starts_with(scheme) || uri.size() == scheme.size() || uri[scheme.size()] != '/') return std::nullopt;
    std::string path;
    for (std::size_t at = scheme.size(); at < uri.size(); ++at) {
        if (uri[at] != '%') {
            path += uri[at];
            continue;
        }
        if (at + 2 >= uri.size()) return std::nullopt;
        const int high = hex(uri[at + 1]);
        const int low = hex(uri[at + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char byte = static_cast<char>(high * 16 + low);
        if (byte == '\0') return std::nullopt;  // a NUL would cut the path short
        path += byte;
        at += 2;
    }
    if (!utf8::valid(path)) return std::nullopt;
    return path;
}

}  // namespace wallpaper

}  // namespace velmora::host

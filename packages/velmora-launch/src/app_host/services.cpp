#include "velmora/launch/app_host/services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "velmora/launch/app_host/frames.hpp"
#include "velmora/launch/control_socket.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/regular_file.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch::app_host {

namespace {

// Far past what any answer can carry, so an absurd file is refused rather than read; the old
// text a write keeps for putting back is held to the same.
constexpr std::size_t settings_file_cap = 4 * largest_body;

Result<Unit, SysError> write_at(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(SysError::last());
        if (n == 0) return fail(SysError(ENOSPC));
        done += static_cast<std::size_t>(n);
    }
    return Unit{};
}

Result<Unit, SysError> replace(int fd, std::string_view text) {
    if (auto written = write_at(fd, text); !written) return written;
    if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) return fail(SysError::last());
    return Unit{};
}

// A settings file is read and rewritten whole: anything else (a FIFO, a device) is refused
// before it can hold the host or feed it without end.
Result<Unit, SysError> regular(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail(SysError::last());
    if (S_ISDIR(status.st_mode)) return fail(SysError(EISDIR));
    if (!S_ISREG(status.st_mode)) return fail(SysError(EINVAL));
    return Unit{};
}

// At most `settings_file_cap` bytes, EFBIG past them, by the size or by reading one byte more.
Result<std::string, SysError> read_all(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail(SysError::last());
    if (static_cast<std::uint64_t>(status.st_size) > settings_file_cap) return fail(SysError(EFBIG));
    std::string text;
    char buffer[65536];
    for (;;) {
        if (text.size() > settings_file_cap) return fail(SysError(EFBIG));
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(SysError::last());
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::chrono::seconds ask_timeout(const control::Request& request) {
    return std::holds_alternative<control::requests::ClearBrowsingData>(request) ? std::chrono::seconds(65)
                                                                                : std::chrono::seconds(10);
}

Result<std::string, FileError> read_utf8(const std::filesystem::path& path) {
    auto text = read_regular_file(path.native(), settings_file_cap);
    if (!text) return fail(FileError::of(text.error()));
    if (!utf8::valid(*text)) return fail(FileError{ErrorKind::InvalidData, "stream did not contain valid UTF-8"});
    return std::move(text).value();
}

Result<Unit, FileError> write_in_place(const std::filesystem::path& path, const std::string& text) {
    // Without blocking: a FIFO with no reader must not hold the host before it is refused.
    OwnedFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
    if (!file.valid() && errno == EACCES) {
        // A file this user may write but not read: there is no old text to keep.
        file = OwnedFd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!file.valid()) return fail(FileError::last());
        if (auto is_regular = regular(file.get()); !is_regular) return fail(FileError::of(is_regular.error()));
        if (auto replaced = replace(file.get(), text); !replaced) return fail(FileError::of(replaced.error()));
        return Unit{};
    }
    if (!file.valid()) return fail(FileError::last());
    if (auto is_regular = regular(file.get()); !is_regular) return fail(FileError::of(is_regular.error()));
    auto old = read_all(file.get());
    if (!old) return fail(FileError::of(old.error()));
    if (auto replaced = replace(file.get(), text); !replaced) {
        // Whatever part of the new text went in, the old one goes back over it.
        (void)replace(file.get(), *old);
        return fail(FileError::of(replaced.error()));
    }
    return Unit{};
}

HostServices system_services(std::filesystem::path socket, std::optional<std::string> home) {
    HostServices services;
    services.ask_desktop = [socket](const control::Request& request) -> Result<control::Response, std::string> {
        auto response = control_socket::ask(socket, request, ask_timeout(request));
        if (!response) return fail(response.error().message());
        return std::move(response).value();
    };
    services.read_text = read_utf8;
    services.pick_folder = [] { return folder_chooser::pick_folder("Load an unpacked extension"); };
    services.writable = [](const std::filesystem::path& path) { return ::access(path.c_str(), W_OK) == 0; };
    services.write_text = write_in_place;
    services.home = std::move(home);
    return services;
}

}  // namespace velmora::launch::app_host

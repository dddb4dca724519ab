// Files and directories: reads, plain and atomic writes, listings and status.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "bridge.hpp"
#include "velmora/host/codecs/base64.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/regular_file.hpp"
#include "velmora/replace_file.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host {

namespace {

using Answer = Result<protocol::SystemReply, protocol::SystemError>;

// Builds the error from errno, so it must be called straight after the failing call, before
// anything else can change errno.
protocol::SystemError last_error() { return error_of(SysError::last()); }

// ::stat follows links, so a Symlink type comes only from read_dir's fstatat without following,
// never from stat_path.
protocol::FileType type_of(mode_t mode) {
    if (S_ISREG(mode)) return protocol::FileType::File;
    if (S_ISDIR(mode)) return protocol::FileType::Directory;
    if (S_ISLNK(mode)) return protocol::FileType::Symlink;
    return protocol::FileType::Other;
}

std::string too_large() {
    return "the read would give more than " + std::to_string(read_file_cap) +
           " bytes, more than one reply carries; read the file in pieces with offset and length";
}

// The folder and the name of the path's last component; none when it ends in "..", or is
// only the root.
std::optional<std::pair<std::string, std::string>> split_name(std::string path) {
    // Trailing slashes and "." components at the end are stripped first: "/a/b/./" becomes "/a/b",
    // giving folder "/a" and name "b"; "x" gives folder ".", "/x" folder "/", and "/" or "." give
    // none.
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path == ".") path.clear();
        if (path.size() >= 2 && path.ends_with("/.")) {
            path.resize(path.size() - 2);
            if (path.empty()) path = "/";
            continue;
        }
        break;
    }
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    return std::make_pair(std::move(folder), std::move(name));
}

Answer atomic_write(const std::string& path, const std::string& bytes) {
    // A path without a last name, such as "/", is refused before anything is written.
    auto parts = split_name(path);
    if (!parts) return fail(invalid_input("no file name"));
    const auto& [folder, name] = *parts;
    // The new file keeps the mode of the one it replaces.
    if (auto replaced = replace_file(folder + "/" + name, bytes, {0666, true}); !replaced)
        return fail(error_of(replaced.error()));
    return protocol::SystemReply{protocol::SystemReply::Written{}};
}

}  // namespace

Answer read_file(const std::string& path, std::uint64_t offset, std::optional<std::uint64_t> length) {
    // Only a regular file: a FIFO or a device would hold the thread, or run on without end.
    auto opened = open_regular_file(path);
    if (!opened) {
        // EINVAL from the opener is reported as not a regular file; other errors keep their errno.
        if (opened.error().code() == EINVAL) return fail(invalid_input("not a regular file"));
        return fail(error_of(opened.error()));
    }
    const OwnedFd fd = std::move(opened).value();
    // off_t is signed, so an offset above INT64_MAX is refused instead of turning negative in the
    // cast.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return fail(error_of(SysError(EINVAL)));
    if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(last_error());
    // With no length, or one beyond the cap, the file size decides first: with cap C, a file of
    // offset + C + 1 bytes is refused and one of offset + C bytes is read.
    if (!length || *length > read_file_cap) {
        // Only when the file really holds that much past the offset; refused before any of it
        // is read. The reading below still stops one byte past the cap for a file that grows.
        struct stat status {};
        const bool sized = ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode);
        if (!sized || static_cast<std::uint64_t>(status.st_size) > offset + read_file_cap) {
            return fail(invalid_input(too_large()));
        }
    }
    // Without a length, one byte past the cap is asked for, so a file that grew after the size
    // check is caught by the cap check below instead of being cut short.
    const std::uint64_t wanted = length ? *length : read_file_cap + 1;
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < wanted) {
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, wanted - bytes.size()));
        const ssize_t got = ::read(fd.get(), buffer, ask);
        // A read cut by a signal is retried; zero means end of file, so a short file or an offset
        // past its end gives fewer bytes, or none.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(last_error());
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.size() > read_file_cap) return fail(invalid_input(too_large()));
    return protocol::SystemReply{protocol::SystemReply::Read{base64::encoded(bytes)}};
}

Answer write_file(const std::string& path, const std::string& data, bool atomic, std::uint32_t) {
    // The data arrives base64-encoded; undecodable text is refused before the file is touched.
    auto bytes = base64::decoded(data);
    if (!bytes) return fail(invalid_input(std::string(bytes.error().message())));
    if (atomic) return atomic_write(path, *bytes);
    // Without blocking, and only into a regular file: a FIFO would hold the thread for good.
    OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
    // ENXIO: a FIFO that nobody reads.
    if (!fd.valid() && errno == ENXIO) return fail(invalid_input("not a regular file"));
    if (!fd.valid()) return fail(last_error());
    struct stat status {};
    // The type is checked on the open descriptor, not the path, so it is the very file about to be
    // written; only once it proves regular is it truncated.
    if (::fstat(fd.get(), &status) != 0) return fail(last_error());
    if (S_ISDIR(status.st_mode)) return fail(error_of(SysError(EISDIR)));
    if (!S_ISREG(status.st_mode)) return fail(invalid_input("not a regular file"));
    if (::ftruncate(fd.get(), 0) != 0) return fail(last_error());
    if (auto written = write_all(fd.get(), *bytes); !written) return fail(error_of(written.error()));
    return protocol::SystemReply{protocol::SystemReply::Written{}};
}

Answer read_dir(const std::string& path) {
    // held closes the DIR on every return, early failures included.
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return fail(last_error());
    std::unique_ptr<DIR, int (*)(DIR*)> held(dir, ::closedir);
    std::vector<protocol::DirEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure; errno, reset before each call,
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return fail(last_error());
            break;
        }
        const std::string_view name = entry->d_name;
        // The . and .. entries are left out of the listing.
        if (name == "." || name == "..") continue;
        protocol::FileType type = protocol::FileType::Other;
        switch (entry->d_type) {
            case DT_DIR: type = protocol::FileType::Directory; break;
            case DT_REG: type = protocol::FileType::File; break;
            case DT_LNK: type = protocol::FileType::Symlink; break;
            case DT_FIFO:
            case DT_CHR:
            case DT_BLK:
            case DT_SOCK: type = protocol::FileType::Other; break;
            // Where d_type is unknown, fstatat looks at the entry itself without following links,
            // so a link still shows as Symlink; a failure there fails the whole listing.
            default: {
                struct stat status {};
                if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_error());
                type = type_of(status.st_mode);
            }
        }
        // Names pass through utf8::sanitized before they go into the reply.
        entries.push_back(protocol::DirEntry{utf8::sanitized(name), type});
    }
    return protocol::SystemReply{protocol::SystemReply::Entries{std::move(entries)}};
}

Answer stat_path(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return fail(last_error());
    std::optional<std::uint64_t> modified;
    // Modification time in milliseconds: 2 s and 345678901 ns give 2345. A time before the epoch
    // has negative seconds and is left out.
    if (status.st_mtim.tv_sec >= 0) {
        modified = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000 +
                   static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 1000000;
    }
    return protocol::SystemReply{
        protocol::SystemReply::Stat{type_of(status.st_mode), static_cast<std::uint64_t>(status.st_size), modified}};
}

}  // namespace velmora::host

// Files and directories: reads, plain and atomic writes, listings and status.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "bridge.hpp"
#include "velmora/host/codecs/base64.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/regular_file.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host {

namespace {

using Answer = Result<protocol::SystemReply, protocol::SystemError>;

protocol::SystemError last_error() { return error_of(SysError::last()); }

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

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t took = ::write(fd, bytes.data(), bytes.size());
        if (took < 0 && errno == EINTR) continue;
        if (took < 0) return false;
        if (took == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(took));
    }
    return true;
}

// The folder and the name of the path's last component; none when it ends in "..", or is
// only the root.
std::optional<std::pair<std::string, std::string>> split_name(std::string path) {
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

// Created exclusively beside the target, never through a link planted there: a concurrent
// write under the same id gets a name of its own.
Result<std::pair<OwnedFd, std::string>, protocol::SystemError> temporary_beside(const std::string& folder,
                                                                                const std::string& name,
                                                                                std::uint32_t id, mode_t mode) {
    static std::atomic<std::uint64_t> again{0};
    const std::string base = folder + "/" + name + ".velmora-" + std::to_string(::getpid()) + "-" + std::to_string(id);
    std::string path = base;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return std::make_pair(OwnedFd(fd), path);
        if (errno != EEXIST) return fail(last_error());
        path = base + "-" + std::to_string(again.fetch_add(1) + 1);
    }
    return fail(error_of(SysError(EEXIST)));
}

Answer atomic_write(const std::string& path, const std::string& bytes, std::uint32_t id) {
    auto parts = split_name(path);
    if (!parts) return fail(invalid_input("no file name"));
    const auto& [folder, name] = *parts;
    const std::string target = folder + "/" + name;
    // The new file keeps the mode of the one it replaces.
    struct stat old {};
    const bool replaces = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    auto made = temporary_beside(folder, name, id, 0666);
    if (!made) return fail(std::move(made).error());
    OwnedFd fd = std::move(made->first);
    const std::string temporary = made->second;
    const auto abandon = [&temporary](protocol::SystemError error) -> Answer {
        ::unlink(temporary.c_str());
        return fail(std::move(error));
    };
    if (replaces && ::fchmod(fd.get(), old.st_mode & 07777) != 0) return abandon(last_error());
    if (!write_all(fd.get(), bytes)) return abandon(last_error());
    // The data is on the disk before the name points at it.
    if (::fsync(fd.get()) != 0) return abandon(last_error());
    if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(last_error());
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return protocol::SystemReply{protocol::SystemReply::Written{}};
}

}  // namespace

Answer read_file(const std::string& path, std::uint64_t offset, std::optional<std::uint64_t> length) {
    // Only a regular file: a FIFO or a device would hold the thread, or run on without end.
    auto opened = open_regular_file(path);
    if (!opened) {
        if (opened.error().code() == EINVAL) return fail(invalid_input("not a regular file"));
        return fail(error_of(opened.error()));
    }
    const OwnedFd fd = std::move(opened).value();
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return fail(error_of(SysError(EINVAL)));
    if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(last_error());
    if (!length || *length > read_file_cap) {
        // Only when the file really holds that much past the offset; refused before any of it
        // is read. The reading below still stops one byte past the cap for a file that grows.
        struct stat status {};
        const bool sized = ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode);
        if (!sized || static_cast<std::uint64_t>(status.st_size) > offset + read_file_cap) {
            return fail(invalid_input(too_large()));
        }
    }
    const std::uint64_t wanted = length ? *length : read_file_cap + 1;
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < wanted) {
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, wanted - bytes.size()));
        const ssize_t got = ::read(fd.get(), buffer, ask);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(last_error());
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.size() > read_file_cap) return fail(invalid_input(too_large()));
    return protocol::SystemReply{protocol::SystemReply::Read{base64::encoded(bytes)}};
}

Answer write_file(const std::string& path, const std::string& data, bool atomic, std::uint32_t id) {
    auto bytes = base64::decoded(data);
    if (!bytes) return fail(invalid_input(std::string(bytes.error().message())));
    if (atomic) return atomic_write(path, *bytes, id);
    const int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (raw < 0) return fail(last_error());
    OwnedFd fd(raw);
    if (!write_all(fd.get(), *bytes)) return fail(last_error());
    return protocol::SystemReply{protocol::SystemReply::Written{}};
}

Answer read_dir(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return fail(last_error());
    std::unique_ptr<DIR, int (*)(DIR*)> held(dir, ::closedir);
    std::vector<protocol::DirEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return fail(last_error());
            break;
        }
        const std::string_view name = entry->d_name;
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
            default: {
                struct stat status {};
                if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_error());
                type = type_of(status.st_mode);
            }
        }
        entries.push_back(protocol::DirEntry{utf8::sanitized(name), type});
    }
    return protocol::SystemReply{protocol::SystemReply::Entries{std::move(entries)}};
}

Answer stat_path(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return fail(last_error());
    std::optional<std::uint64_t> modified;
    if (status.st_mtim.tv_sec >= 0) {
        modified = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000 +
                   static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 1000000;
    }
    return protocol::SystemReply{
        protocol::SystemReply::Stat{type_of(status.st_mode), static_cast<std::uint64_t>(status.st_size), modified}};
}

}  // namespace velmora::host

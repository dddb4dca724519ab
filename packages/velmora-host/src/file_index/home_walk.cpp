#include "velmora/host/file_index/home_walk.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "velmora/utf8.hpp"

namespace velmora::host {

namespace home_walk {

Result<OpenedDir, SysError> opened(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(SysError::last());
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const SysError error = SysError::last();
        ::close(fd);
        return fail(error);
    }
    return OpenedDir(dir);
}

Result<std::vector<Entry>, SysError> listed(OpenedDir dir, const std::string& path) {
    std::vector<Entry> entries;
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return fail(SysError::last());
            return entries;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                return fail(SysError::last());
            }
            is_dir = S_ISDIR(status.st_mode);
        }
        entries.push_back({prefix + std::string(name), is_dir});
    }
}

std::optional<std::string_view> relative(std::string_view path, std::string_view home) {
    if (!path.starts_with(home)) return std::nullopt;
    std::string_view rest = path.substr(home.size());
    if (home.ends_with('/')) return rest;
    if (rest.empty()) return rest;
    if (!rest.starts_with('/')) return std::nullopt;
    return rest.substr(1);
}

std::deque<Entry> offerable(std::vector<Entry> entries, std::string_view home, const config::Omit& omit) {
    std::deque<Entry> kept;
    for (auto& entry : entries) {
        const auto rest = relative(entry.path, home);
        if (rest && utf8::valid(*rest) && omit.omits(*rest)) continue;
        kept.push_back(std::move(entry));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return kept;
}

}  // namespace home_walk

Result<std::vector<Entry>, SysError> RealDirectory::read(const std::string& path) {
    auto dir = home_walk::opened(path);
    if (!dir) return fail(dir.error());
    return home_walk::listed(std::move(dir).value(), path);
}

Result<std::vector<Entry>, SysError> HomeWatcher::read(const std::string& path) {
    auto dir = home_walk::opened(path);
    if (!dir) return fail(dir.error());
    if (auto watched = watch_(path); !watched && watched.error().kind() != ErrorKind::NotFound) {
        if (!unwatched_.first) unwatched_.first = watched.error();
        ++unwatched_.count;
    }
    return home_walk::listed(std::move(dir).value(), path);
}

Result<Walk, SysError> Walk::create(Directory& directory, std::string home, const config::Omit& omit) {
    const std::string folder = home;
    return below(directory, std::move(home), folder, omit);
}

Result<Walk, SysError> Walk::below(Directory& directory, std::string home, const std::string& folder,
                                   const config::Omit& omit) {
    auto entries = directory.read(folder);
    if (!entries) return fail(entries.error());
    Walk walk(directory, std::move(home), omit);
    walk.queue_ = home_walk::offerable(std::move(entries).value(), walk.home_, omit);
    return walk;
}

std::optional<std::string> Walk::next() {
    while (!queue_.empty()) {
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        if (entry.is_dir) {
            if (auto entries = directory_->read(entry.path)) {
                for (auto& kept : home_walk::offerable(std::move(entries).value(), home_, *omit_)) {
                    queue_.push_back(std::move(kept));
                }
            }
        }
        const auto rest = home_walk::relative(entry.path, home_);
        if (rest && !rest->empty() && utf8::valid(*rest)) return std::string(*rest);
    }
    return std::nullopt;
}

}  // namespace velmora::host

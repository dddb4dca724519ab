#pragma once
// The home and everything below it, breadth first, each directory's entries in byte order of
// their names, as paths relative to the home; the omit rules decide what is offered and which
// directories are entered. Links are never followed.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>

#include "velmora/config/files.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::host {

struct Entry {
    std::string path;     // the listed directory joined with the name
    bool is_dir = false;  // not following links
    bool operator==(const Entry&) const = default;
};

// Where a walk reads its directories.
class Directory {
public:
    virtual ~Directory() = default;
    virtual Result<std::vector<Entry>, SysError> read(const std::string& path) = 0;
};

class RealDirectory final : public Directory {
public:
    Result<std::vector<Entry>, SysError> read(const std::string& path) override;
};

// Reads every directory it lists with a watch put on it first. A failed watch does not fail the
// read: it is recorded, the first failure kept with the count, until the record is taken.
class HomeWatcher final : public Directory {
public:
    using Watch = std::function<Result<Unit, SysError>(const std::string& folder)>;
    explicit HomeWatcher(Watch watch) : watch_(std::move(watch)) {}

    Result<std::vector<Entry>, SysError> read(const std::string& path) override;

    struct Unwatched {
        std::optional<SysError> first;
        std::size_t count = 0;
    };
    Unwatched take_unwatched() { return std::exchange(unwatched_, {}); }

private:
    Watch watch_;
    Unwatched unwatched_;
};

namespace home_walk {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using OpenedDir = std::unique_ptr<DIR, CloseDir>;

// Every entry of the opened directory, or the first error: never a part of the list.
Result<std::vector<Entry>, SysError> listed(OpenedDir dir, const std::string& path);

Result<OpenedDir, SysError> opened(const std::string& path);

// The entries the omit rules keep, sorted by path. What the rules cannot judge (outside the
// home, not UTF-8) is kept.
std::deque<Entry> offerable(std::vector<Entry> entries, std::string_view home, const config::Omit& omit);

// The path relative to the home, or nothing when it does not lie under it.
std::optional<std::string_view> relative(std::string_view path, std::string_view home);

}  // namespace home_walk

class Walk {
public:
    static Result<Walk, SysError> create(Directory& directory, std::string home, const config::Omit& omit);
    // Everything under one folder of the home, the paths still relative to the home.
    static Result<Walk, SysError> below(Directory& directory, std::string home, const std::string& folder,
                                        const config::Omit& omit);

    // The next path relative to the home; nothing once the walk is over.
    std::optional<std::string> next();

private:
    Walk(Directory& directory, std::string home, const config::Omit& omit)
        : directory_(&directory), home_(std::move(home)), omit_(&omit) {}

    Directory* directory_;
    std::string home_;
    const config::Omit* omit_;
    std::deque<Entry> queue_;
};

}  // namespace velmora::host

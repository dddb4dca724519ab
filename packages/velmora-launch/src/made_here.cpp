#include "velmora/launch/made_here.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace velmora::launch {

MadeHere::~MadeHere() {
    if (kept_) return;
    for (const auto& stop : stops_) stop();
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
        struct stat status;
        if (::lstat(made->path.c_str(), &status) != 0) continue;
        if (!S_ISDIR(status.st_mode)) {
            ::unlink(made->path.c_str());
        } else if (made->shared) {
            ::rmdir(made->path.c_str());
        } else {
            std::error_code ignored;
            std::filesystem::remove_all(made->path, ignored);
        }
    }
}

Result<Unit, SysError> MadeHere::folders(const std::string& folder) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat status;
        if (::lstat(at.c_str(), &status) == 0) break;
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        if (::mkdir(at->c_str(), 0777) == 0) {
            made_.push_back({at->string(), true});
        } else if (errno != EEXIST) {
            return fail(SysError::last());
        }
    }
    // What stands at the path must be a folder, as creating it would have made sure.
    std::error_code checked;
    if (!folder.empty() && !std::filesystem::is_directory(folder, checked)) return fail(SysError(checked ? checked.value() : ENOTDIR));
    return Unit{};
}

void MadeHere::made(std::string path) { made_.push_back({std::move(path), false}); }

void MadeHere::before_removing(std::function<void()> stop) { stops_.push_back(std::move(stop)); }

}  // namespace velmora::launch

#include "velmora/launch/environment.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdlib>

#include "velmora/utf8.hpp"

namespace velmora::launch {

std::optional<std::string> process_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !utf8::valid(value)) return std::nullopt;
    return std::string(value);
}

bool exists_here(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

Lookup process_lookup() { return [](std::string_view name) { return process_variable(name); }; }

std::string joined(std::string_view base, std::string_view name) {
    if (name.starts_with('/') || base.empty()) return std::string(name);
    if (name.empty()) return std::string(base);
    std::string out(base);
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

Result<std::vector<std::string>, SysError> listing(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return fail(SysError::last());
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return fail(SysError(error));
    return names;
}

std::string shown(std::string_view path) { return utf8::sanitized(path); }

}  // namespace velmora::launch

#include "velmora/launch/environment.hpp"

#include <sys/stat.h>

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

std::string shown(std::string_view path) { return utf8::sanitized(path); }

}  // namespace velmora::launch

/*
 * Works out the per-user state directory through the environment reader it is given.
 */
#include "velmora/compositor/services/services.hpp"

namespace velmora::compositor {

namespace {

bool absolute(const std::optional<std::string>& path) { return path && path->starts_with('/'); }

}  // namespace

// XDG_STATE_HOME is tried before HOME, and an unset or relative value is skipped. For example,
// XDG_STATE_HOME=rel with HOME=/home/u gives /home/u/.local/state/velmora; when neither is usable
// the result is nullopt.
std::optional<std::filesystem::path> state_directory(
    const std::function<std::optional<std::string>(const std::string&)>& read) {
    if (auto state = read("XDG_STATE_HOME"); absolute(state)) return std::filesystem::path(*state) / "velmora";
    if (auto home = read("HOME"); absolute(home)) return std::filesystem::path(*home) / ".local/state/velmora";
    return std::nullopt;
}

}  // namespace velmora::compositor

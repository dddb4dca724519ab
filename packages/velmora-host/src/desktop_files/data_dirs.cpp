/*
 * Builds the data search list. It starts with the data home, else home/.local/share, then adds
 * each entry of the colon-separated dirs, or /usr/local/share and /usr/share by default. keep
 * drops every entry that is not absolute, empty ones included.
 */
#include "velmora/host/desktop_files/data_dirs.hpp"

#include <string_view>

namespace velmora::host {

std::vector<std::filesystem::path> data_dirs(const std::optional<std::string>& data_home,
                                             const std::optional<std::string>& dirs,
                                             const std::optional<std::string>& home) {
    std::vector<std::filesystem::path> found;
    const auto keep = [&found](std::string_view dir) {
        if (dir.starts_with('/')) found.emplace_back(std::string(dir));
    };
    if (data_home && !data_home->empty()) {
        keep(*data_home);
    } else if (home && !home->empty()) {
        keep(home->ends_with('/') ? *home + ".local/share" : *home + "/.local/share");
    }
    const std::string_view list = dirs && !dirs->empty() ? std::string_view(*dirs) : "/usr/local/share:/usr/share";
    // Runs while at ≤ size so the last piece is handled even when empty; e.g. "/a::b:/c" keeps
    // only /a and /c.
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t end = list.find(':', at);
        if (end == std::string_view::npos) end = list.size();
        keep(list.substr(at, end - at));
        at = end + 1;
    }
    return found;
}

}  // namespace velmora::host

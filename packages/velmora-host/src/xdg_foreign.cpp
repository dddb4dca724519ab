#include "velmora/host/xdg_foreign.hpp"

#include "velmora/random_bytes.hpp"

namespace velmora::host::xdg_foreign {

std::string Exports::export_window(const std::optional<std::string>& app_id) {
    std::string handle = random_hex(16, "read /dev/urandom for an xdg_foreign handle");
    if (app_id) apps_.insert_or_assign(handle, *app_id);
    return handle;
}

void Exports::unexport(const std::string& handle) { apps_.erase(handle); }

void Exports::app_closed(const std::string& app_id) {
    std::erase_if(apps_, [&](const auto& entry) { return entry.second == app_id; });
}

std::optional<std::string> Exports::parent_window_app(std::string_view parent_window) const {
    constexpr std::string_view prefix = "wayland:";
    if (!parent_window.starts_with(prefix)) return std::nullopt;
    const auto found = apps_.find(parent_window.substr(prefix.size()));
    if (found == apps_.end()) return std::nullopt;
    return found->second;
}

}  // namespace velmora::host::xdg_foreign

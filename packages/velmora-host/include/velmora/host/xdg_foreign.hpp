#pragma once
// Windows exported through xdg-foreign: each live handle and the window it names, so that a
// portal dialog can be given its parent window ("wayland:" and the handle).
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::host::xdg_foreign {

class Exports {
public:
    // A new handle (32 lower-case hexadecimal digits of 16 bytes from /dev/urandom),
    // recorded for the window when there is one; without, it names nothing.
    std::string export_window(const std::optional<std::string>& app_id);
    void unexport(const std::string& handle);
    // The window is gone: every handle of it goes with it.
    void app_closed(const std::string& app_id);
    // The window a portal's parent-window string names: "wayland:" and a live handle.
    std::optional<std::string> parent_window_app(std::string_view parent_window) const;

private:
    std::map<std::string, std::string, std::less<>> apps_;
};

}  // namespace velmora::host::xdg_foreign

#pragma once
// xdg-foreign exports: each exported surface gets a handle that the desktop model maps to
// the surface's window, so that a portal dialog can name its parent window.
#include <optional>
#include <string>

#include "velmora/compositor/chrome/chrome_hub.hpp"

namespace velmora::compositor::xdg_foreign {

// A new handle for the window `app_id`; none (a surface that is no window) gives a handle
// that names no window, not even once the surface becomes one.
std::string export_window(ChromeHub& hub, const std::optional<std::string>& app_id);
void unexport(ChromeHub& hub, const std::string& handle);

}  // namespace velmora::compositor::xdg_foreign

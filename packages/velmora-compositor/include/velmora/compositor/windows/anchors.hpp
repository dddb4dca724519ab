#pragma once
// Anchors of toplevels (velmora_anchor_manager_v1): the protocol layer keeps the value
// double-buffered on the toplevel's surface; each commit of a window hands the value in
// force to the desktop model, which tells the shell only when it changed.
#include <optional>
#include <string>

#include "velmora/compositor/chrome/chrome_hub.hpp"

namespace velmora::compositor::anchors {

void tell_the_anchor(ChromeHub& hub, const std::string& app_id, const std::optional<std::string>& anchor);

}  // namespace velmora::compositor::anchors

#pragma once
// The keyboard section's keymap in the text form that Wayland keymaps carry.
#include <string>

#include "velmora/config/input.hpp"
#include "velmora/config/keymap.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

Result<std::string, config::keymap::UnknownLayout> keymap_text(const config::KeyboardConfig& keyboard);

}  // namespace velmora::compositor

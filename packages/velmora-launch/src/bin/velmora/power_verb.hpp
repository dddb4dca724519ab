#pragma once
// A power verb from the confirmation to the system command that replaces the launcher.
#include <string>

#include "velmora/launch/power.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

// 0 when the dialog was declined; a confirmed verb does not return unless its command
// cannot be run.
Result<int, std::string> power_verb(power::Power power);

}  // namespace velmora::launch

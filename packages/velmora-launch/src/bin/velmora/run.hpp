#pragma once
// Carrying out a command line: a verb, or a desktop.
#include <span>
#include <string>

#include "velmora/result.hpp"

namespace velmora::launch {

// The exit status, or the message main prints after "velmora: ".
Result<int, std::string> run(std::span<const std::string> arguments);

}  // namespace velmora::launch

#pragma once
// Where the launcher is and where it was typed.
#include <string>

#include "velmora/result.hpp"

namespace velmora::launch {

// The working directory, or "cannot tell where this was typed: {}".
Result<std::string, std::string> typed_in();
// The running launcher's path as the system reports it, or "cannot find myself: {}".
Result<std::string, std::string> myself();

}  // namespace velmora::launch

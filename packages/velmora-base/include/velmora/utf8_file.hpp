#pragma once
// Reading a whole file that must be UTF-8 text.
#include <string>

#include "velmora/result.hpp"

namespace velmora::utf8 {

// The file's text, or why it could not be had: the system's description ("No such file or
// directory (os error 2)") or "stream did not contain valid UTF-8".
Result<std::string, std::string> file_text(const std::string& path);

}  // namespace velmora::utf8

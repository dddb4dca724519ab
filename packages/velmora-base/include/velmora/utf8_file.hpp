#pragma once
// Reading a whole file that must be UTF-8 text.
#include <cstddef>
#include <limits>
#include <string>

#include "velmora/result.hpp"

namespace velmora::utf8 {

// The file's text, or why it could not be had: the system's description ("No such file or
// directory (os error 2)"), "not a regular file" (a FIFO or a device is never read), "larger
// than the <largest> bytes it may have" or "stream did not contain valid UTF-8".
Result<std::string, std::string> file_text(const std::string& path,
                                           std::size_t largest = std::numeric_limits<std::size_t>::max());

}  // namespace velmora::utf8

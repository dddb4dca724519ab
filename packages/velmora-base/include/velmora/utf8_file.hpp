#pragma once
// Reading a whole file that must be UTF-8 text.
#include <cstddef>
#include <limits>
#include <string>

#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::utf8 {

// The file's text, or why it could not be had: the system's description ("No such file or
// directory (os error 2)"), "not a regular file" (a FIFO or a device is never read), "larger
// than the <largest> bytes it may have" or "stream did not contain valid UTF-8".
Result<std::string, std::string> file_text(const std::string& path,
                                           std::size_t largest = std::numeric_limits<std::size_t>::max());

// The same, of a file `open_regular_file` opened.
Result<std::string, std::string> file_text(const OwnedFd& file,
                                           std::size_t largest = std::numeric_limits<std::size_t>::max());

// Why opening or reading a regular file failed, in the words of `file_text`.
std::string file_refusal(const SysError& error, std::size_t largest);

}  // namespace velmora::utf8

#pragma once
// Whole files in and out, as bytes, with the system's error as a value. Files are replaced
// through the one writer, `velmora::replace_file`.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/replace_file.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::host {

// The whole content of the file. Only a regular file is read: anything else (a directory, a
// pipe, a device) fails with EINVAL rather than blocking or running on without end.
Result<std::string, SysError> read_file(const std::filesystem::path& path);

// Creates the directory and its missing parents (0777 before the umask).
Result<Unit, SysError> make_directories(const std::filesystem::path& path);

}  // namespace velmora::host

#pragma once
// Whole files in and out, as bytes, with the system's error as a value.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::host {

// The whole content of the file. Only a regular file is read: anything else (a directory, a
// pipe, a device) fails with EINVAL rather than blocking or running on without end.
Result<std::string, SysError> read_file(const std::filesystem::path& path);

// Creates the file or empties it, then writes all of the bytes.
Result<Unit, SysError> write_file(const std::filesystem::path& path, std::string_view bytes, int mode = 0666);

// Writes the bytes to `temporary` and renames it over `path`, so that a reader sees the old
// content or the new one, never a part.
Result<Unit, SysError> replace_file(const std::filesystem::path& path, const std::filesystem::path& temporary,
                                    std::string_view bytes);

// Every byte written, a write cut short by a signal taken up again; a write that takes no
// byte is a failure.
Result<Unit, SysError> write_all(int fd, std::string_view bytes);

// Creates the directory and its missing parents (0777 before the umask).
Result<Unit, SysError> make_directories(const std::filesystem::path& path);

}  // namespace velmora::host

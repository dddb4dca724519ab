#pragma once
// An application's entry in the user's autostart directory, written or removed on request.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/host/desktop_files/io_error.hpp"
#include "velmora/result.hpp"

namespace velmora::host::autostart {

// Writes <config>/autostart/<id>.desktop (enable) or removes it. Gives whether an entry is
// there afterwards. An id outside [A-Za-z0-9._-], empty or starting with "." is refused
// before anything is touched.
Result<bool, IoError> set(const std::filesystem::path& config, std::string_view id, bool enable,
                          const std::vector<std::string>& command, bool dbus_activatable);

// The Exec value that runs exactly this argument list.
std::string exec_line(const std::vector<std::string>& command);

}  // namespace velmora::host::autostart

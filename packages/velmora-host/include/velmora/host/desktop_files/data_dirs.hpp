#pragma once
// The base directories of shared data, the user's own first, after the XDG base-directory
// rules. The caller reads the environment and passes its values in.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::host {

// XDG_DATA_HOME (else HOME/.local/share), then the pieces of XDG_DATA_DIRS (else
// /usr/local/share:/usr/share). Empty and relative entries are left out, so that nothing is
// ever looked for relative to the working directory.
std::vector<std::filesystem::path> data_dirs(const std::optional<std::string>& data_home,
                                             const std::optional<std::string>& data_dirs,
                                             const std::optional<std::string>& home);

}  // namespace velmora::host

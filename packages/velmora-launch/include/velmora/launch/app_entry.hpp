#pragma once
// An app module named on the command line, as the desktop runs it: its folder and file name.
#include <string>

#include "velmora/result.hpp"

namespace velmora::launch {

struct AppEntry {
    std::string root;    // the folder of the module's real path
    std::string module;  // the real path's last component
    bool operator==(const AppEntry&) const = default;
};

// Resolves `typed` (taken from `typed_in` when relative) through every link; fails with the
// message to show, naming the path as typed.
Result<AppEntry, std::string> app_entry(const std::string& typed, const std::string& typed_in);

}  // namespace velmora::launch

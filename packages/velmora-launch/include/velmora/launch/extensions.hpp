#pragma once
// One extension installed in the engine.
#include <optional>
#include <string>


namespace velmora::launch::extensions {

struct InstalledExtension {
    std::string id;
    std::string name;
    std::string description;
    std::string version;
    bool enabled = false;
    std::optional<std::string> options_url;  // written as null when none
    bool operator==(const InstalledExtension&) const = default;
};

}  // namespace velmora::launch::extensions

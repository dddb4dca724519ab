#pragma once
// One extension installed in the engine.
#include <optional>
#include <string>

#include "velmora/json.hpp"

namespace velmora::launch::extensions {

struct InstalledExtension {
    std::string id;
    std::string name;
    std::string description;
    std::string version;
    bool enabled = false;
    std::optional<std::string> options_url;  // written as null when none
    static constexpr auto json_record() {
        return json::record("InstalledExtension", json::field("id", &InstalledExtension::id),
                            json::field("name", &InstalledExtension::name),
                            json::field("description", &InstalledExtension::description),
                            json::field("version", &InstalledExtension::version),
                            json::field("enabled", &InstalledExtension::enabled),
                            json::field("options_url", &InstalledExtension::options_url));
    }
    bool operator==(const InstalledExtension&) const = default;
};

}  // namespace velmora::launch::extensions

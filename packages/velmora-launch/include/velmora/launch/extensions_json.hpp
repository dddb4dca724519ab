#pragma once
// The JSON mapping of the records in extensions.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/launch/extensions.hpp"

namespace velmora::launch::extensions {

constexpr auto json_record(json::Of<InstalledExtension>) {
    return json::record("InstalledExtension", json::field("id", &InstalledExtension::id),
                        json::field("name", &InstalledExtension::name),
                        json::field("description", &InstalledExtension::description),
                        json::field("version", &InstalledExtension::version),
                        json::field("enabled", &InstalledExtension::enabled),
                        json::field("options_url", &InstalledExtension::options_url));
}

}  // namespace velmora::launch::extensions

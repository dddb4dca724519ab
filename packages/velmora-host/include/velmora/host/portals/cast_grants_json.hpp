#pragma once
// The JSON mapping of the records in cast_grants.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/host/portals/cast_grants.hpp"
#include "velmora/json.hpp"

namespace velmora::host::cast_grants::shared {

constexpr auto json_variant(json::Of<Window>) {
    return json::variant("window", "Window", json::field("app_id", &Window::app_id),
                         json::field("title", &Window::title));
}

constexpr auto json_variant(json::Of<Monitor>) { return json::variant("monitor", "Monitor", json::field("name", &Monitor::name)); }

constexpr auto json_variant(json::Of<BrowserWindow>) {
    return json::variant("browser_window", "BrowserWindow", json::field("id", &BrowserWindow::id),
                         json::field("title", &BrowserWindow::title));
}

constexpr auto json_variant(json::Of<Region>) {
    return json::variant("region", "Region", json::field("monitor", &Region::monitor),
                         json::field("offset", &Region::offset), json::field("size", &Region::size));
}

}  // namespace velmora::host::cast_grants::shared

namespace velmora::host::cast_grants {

constexpr auto json_tagged(json::Of<Shared>) { return json::tagged("type", "Shared"); }

}  // namespace velmora::host::cast_grants

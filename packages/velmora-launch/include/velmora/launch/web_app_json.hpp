#pragma once
// The JSON mapping of the records in web_app.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/launch/web_app.hpp"

namespace velmora::launch {

constexpr auto json_record(json::Of<ManifestIcon>) {
    return json::record("ManifestIcon", json::field("src", &ManifestIcon::src),
                        json::field("sizes", &ManifestIcon::sizes), json::field("purpose", &ManifestIcon::purpose),
                        json::field("type", &ManifestIcon::type));
}

constexpr auto json_record(json::Of<Manifest>) {
    return json::record("Manifest", json::field("name", &Manifest::name),
                        json::field("short_name", &Manifest::short_name),
                        json::field("start_url", &Manifest::start_url),
                        json::field("icons", &Manifest::icons, json::has_default));
}

}  // namespace velmora::launch

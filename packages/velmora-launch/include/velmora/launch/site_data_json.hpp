#pragma once
// The JSON mapping of the records in site_data.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/launch/site_data.hpp"

namespace velmora::launch::site_data {

constexpr auto json_record(json::Of<SiteData>) {
    return json::record("SiteData", json::field("host", &SiteData::host), json::field("bytes", &SiteData::bytes),
                        json::field("cookies", &SiteData::cookies));
}

}  // namespace velmora::launch::site_data

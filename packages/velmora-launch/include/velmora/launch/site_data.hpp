#pragma once
// What one site has stored in the engine's profile.
#include <cstdint>
#include <string>

#include "velmora/json.hpp"

namespace velmora::launch::site_data {

struct SiteData {
    std::string host;
    double bytes = 0;  // written as null when not finite
    std::uint32_t cookies = 0;
    static constexpr auto json_record() {
        return json::record("SiteData", json::field("host", &SiteData::host), json::field("bytes", &SiteData::bytes),
                            json::field("cookies", &SiteData::cookies));
    }
    bool operator==(const SiteData&) const = default;
};

}  // namespace velmora::launch::site_data

#pragma once
// What one site has stored in the engine's profile.
#include <cstdint>
#include <string>


namespace velmora::launch::site_data {

struct SiteData {
    std::string host;
    double bytes = 0;  // written as null when not finite
    std::uint32_t cookies = 0;
    bool operator==(const SiteData&) const = default;
};

}  // namespace velmora::launch::site_data

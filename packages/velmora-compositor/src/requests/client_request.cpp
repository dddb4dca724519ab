/*
 * Names a request by reading the static `name` of whichever alternative the variant holds.
 */
#include "velmora/compositor/requests/client_request.hpp"

namespace velmora::compositor {

std::string_view request_name(const ClientRequest& request) {
    return std::visit([](const auto& variant) { return std::decay_t<decltype(variant)>::name; }, request);
}

}  // namespace velmora::compositor

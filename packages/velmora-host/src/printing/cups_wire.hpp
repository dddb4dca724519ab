#pragma once
// One HTTP round trip to the daemon: the first endpoint that connects takes the request and
// gives the whole answer, within the limits.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/host/printing/cups.hpp"

namespace velmora::host::cups {

// The answer's bytes, up to the daemon closing the connection. The request goes in pieces, so
// that a large document is not copied once more.
Result<std::string, CupsError> round_trip(const std::vector<Endpoint>& endpoints,
                                          std::span<const std::string_view> request, const Limits& limits);

}  // namespace velmora::host::cups

#pragma once
// The lines the pages would receive for a batch of messages.
#include <string>
#include <vector>

#include "velmora/host/host.hpp"
#include "velmora/json/io.hpp"

namespace velmora::host::testing {

inline std::vector<std::string> lines(const Messages& messages) {
    std::vector<std::string> out;
    for (const auto& message : messages) out.push_back(json::to_string(message));
    return out;
}

inline protocol::Owner an_owner() { return protocol::Owner{.pid = 4242, .uid = 1000, .gid = 1000}; }

}  // namespace velmora::host::testing

#pragma once
// Fetching a page by running curl.
#include <functional>
#include <string>
#include <string_view>

#include "velmora/result.hpp"

namespace velmora::launch {

struct Fetched {
    std::string landed;  // the address after every redirect
    std::string body;    // the last response's bytes as received
    bool operator==(const Fetched&) const = default;
};

// What the installer fetches with: an address to its page, or the reason it failed.
using Fetch = std::function<Result<Fetched, std::string>(const std::string& address)>;

// The largest response curl takes, so that a site cannot fill the disk through an icon.
inline constexpr std::string_view largest_fetch = "52428800";

// Runs curl (found through PATH) on the address, http and https only, redirects included;
// fails with curl's own words when it does.
Result<Fetched, std::string> curl(const std::string& address);

// curl's standard output split at its last newline into the body and the landed address.
Result<Fetched, std::string> fetched_from(std::string_view output);

}  // namespace velmora::launch

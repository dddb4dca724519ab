#pragma once
// The flags of an optional key, shared by the records that leave such keys out.
#include "velmora/json/record.hpp"

namespace velmora::protocol {

// Left out by the writer when none, and none when the array form ends before it.
inline constexpr unsigned optional_key = json::omit_if_none | json::has_default;

}  // namespace velmora::protocol

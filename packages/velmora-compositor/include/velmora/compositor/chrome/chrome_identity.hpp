#pragma once
// A chrome connection as the event loop names it: the address of its write side.
#include <cstdint>

namespace velmora::compositor {

using ChromeIdentity = std::uintptr_t;

}  // namespace velmora::compositor

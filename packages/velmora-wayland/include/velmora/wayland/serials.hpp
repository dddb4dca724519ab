#pragma once
// Wayland serials are 32-bit and wrap around: of two that differ by less than 2^31 - 1 the
// greater is the newer, otherwise the smaller one is (it came after the wrap).
#include <cstdint>

namespace velmora::wayland {

constexpr bool serial_not_older(uint32_t serial, uint32_t than) {
    if (serial == than) return true;
    const uint32_t apart = serial > than ? serial - than : than - serial;
    return apart < 2147483647U ? serial > than : serial < than;
}

}  // namespace velmora::wayland

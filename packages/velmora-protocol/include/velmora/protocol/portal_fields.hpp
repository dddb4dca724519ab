#pragma once
// Small records that both a portal dialog and its answer hold.
#include <cstdint>

namespace velmora::protocol {

// A rectangle on a frozen desk, in the frozen desk's coordinates.
struct ShotRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ShotRect&) const = default;
};

// The input devices of a remote-desktop session.
struct Devices {
    bool keyboard = false;
    bool pointer = false;
    bool touchscreen = false;
    bool operator==(const Devices&) const = default;
};

}  // namespace velmora::protocol

#pragma once
// The displays as the compositor lays them out.
#include <array>
#include <cstdint>
#include <string>

namespace velmora::protocol {

// Spelled in kebab-case; no other spelling reads.
enum class DisplayTransform { Normal, Rotate90, Rotate180, Rotate270 };

struct DisplayInfo {
    std::string name;
    std::array<std::int32_t, 2> position{};
    std::array<std::uint32_t, 2> size{};
    std::uint32_t scale = 1;
    std::array<std::uint32_t, 2> mode{};
    DisplayTransform transform = DisplayTransform::Normal;
    bool operator==(const DisplayInfo&) const = default;
};

}  // namespace velmora::protocol

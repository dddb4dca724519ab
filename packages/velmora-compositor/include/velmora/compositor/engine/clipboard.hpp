#pragma once
// Which selection: the clipboard or the primary selection, by the numbers the engine gives them.
#include <cstdint>

namespace velmora::compositor {

enum class Clipboard : std::uint32_t { Clipboard = 0, Primary = 1 };

}  // namespace velmora::compositor

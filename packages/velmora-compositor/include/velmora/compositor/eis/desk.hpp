#pragma once
// The desk as emulated input sees it: the displays as laid out and the application windows
// shown on them, copied for one event. Desk coordinates are the shell page's logical pixels.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::compositor::eis::desk {

// One advertised display; it covers x to x + width and y to y + height, far edges excluded.
struct Display {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double scale = 1.0;
    bool operator==(const Display&) const = default;
};

// A shown application window, by the box the shell last reported for it.
struct DeskWindow {
    std::string app_id;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool focused = false;  // its surface holds the keyboard focus
    bool operator==(const DeskWindow&) const = default;
};

struct Desk {
    std::vector<Display> displays;  // never empty, in the compositor's order
    std::vector<DeskWindow> windows;
    bool operator==(const Desk&) const = default;
};

}  // namespace velmora::compositor::eis::desk

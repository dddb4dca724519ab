#pragma once
// What an ext_image_capture_source_v1 stands for, read by the copy-capture manager.
#include <optional>
#include <string>

namespace velmora::wayland::detail {

struct CaptureSource {
    // The display its wl_output stood for when it was made; none when that was gone or foreign.
    std::optional<std::string> monitor;
};

}  // namespace velmora::wayland::detail

#pragma once
// Where the engine puts its window (its platform), and whether it composes on the CPU.
#include <optional>
#include <string>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::launch {

enum class NoPlatform { X11, NoSeat };
std::string message(NoPlatform refusal);

// OZONE, else wayland under WAYLAND_DISPLAY, an X11 refusal under DISPLAY, drm on a VT.
Result<std::string, NoPlatform> platform(const std::optional<std::string>& ozone,
                                         const std::optional<std::string>& wayland_display,
                                         const std::optional<std::string>& display,
                                         const std::optional<std::string>& vtnr);

struct Undecided {
    enum class Kind { Unreadable, NotYesOrNo };
    Kind kind;
    std::string text;  // the folder, or the variable's value
    std::string error;

    std::string message() const;
    bool operator==(const Undecided&) const = default;
};

// VELMORA_SOFTWARE_COMPOSITING decides when set; else yes when no render node has 3D.
Result<bool, Undecided> composites_on_the_cpu(const std::optional<std::string>& variable, const std::string& drm_folder);

// The name of a device's driver, from its "driver" link.
std::optional<std::string> driver(const std::string& device);
// The virtio GPU behind a render node's device: the device itself or a "virtio*" child.
std::optional<std::string> virtio_gpu(const std::string& device);

}  // namespace velmora::launch

#pragma once
// The formats the dmabuf global offers, taken from what the GPU renderer can import.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"

namespace velmora::wayland {

struct DmabufFormat {
    // DRM fourcc code
    uint32_t code = 0;
    uint64_t modifier = 0;

    bool operator==(const DmabufFormat&) const = default;
};

// Only ABGR8888, XBGR8888, ARGB8888 and XRGB8888 are kept, each pair once, in the order
// first seen.
std::vector<DmabufFormat> offered_dmabuf_formats(std::span<const DmabufFormat> importable);

// The default feedback: the device clients should allocate on, and the formats in a sealed
// table that every feedback object shares.
struct DmabufFeedback {
    uint64_t main_device = 0;
    std::shared_ptr<const OwnedFd> table;
    uint32_t table_size = 0;
    std::size_t entries = 0;
};

// The feedback for the formats on that device; why none can be built.
Result<DmabufFeedback, std::string> dmabuf_feedback(std::optional<uint64_t> main_device,
                                                    std::span<const DmabufFormat> formats);

struct DmabufSettings {
    // 5 with the default feedback, 3 without it.
    int version = 3;
    std::vector<DmabufFormat> formats;
    std::optional<DmabufFeedback> feedback;
};

// Version 5 with the feedback when it builds; otherwise a warning and version 3.
DmabufSettings dmabuf_settings(std::optional<uint64_t> main_device, std::vector<DmabufFormat> formats);

}  // namespace velmora::wayland

#pragma once
// Frames on their way to the engine and the buffers it has imported: the Frame record, the
// identity of an imported buffer (ImportKey), the imports done, running and the frames
// parked on them, and the frames waiting for a surface's first configure.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/engine/engine.hpp"
#include "velmora/compositor/engine/engine_buffers.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::compositor {

// A dmabuf as it crosses to the engine; its fds belong to whatever keeps the dmabuf alive.
struct DmabufDescriptor {
    std::vector<c_abi::RawPlane> planes;
    std::uint64_t modifier = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fourcc = 0;
};
DmabufDescriptor descriptor_from(const Dmabuf& dmabuf);

using FrameContent = std::variant<DmabufDescriptor, c_abi::MemoryFrame>;

struct Placement {
    std::uint64_t box = 0;                        // the configure box the frame answers
    std::array<std::uint32_t, 4> crop{};          // x, y, width, height; all 0: the whole buffer
    std::uint8_t transform = 0;                   // the wl_output transform
    bool operator==(const Placement&) const = default;
};

// The changed part in pixels of the shown frame; all zero: the whole frame.
struct DamageBox {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const DamageBox&) const = default;
};

struct Frame {
    FrameContent content;
    Submitted submitted;
    Placement placement;
    OwnedFd fence;  // a sync file the engine waits on, or none
};

// The identity of a buffer the engine imported: the client's buffer, or an upload.
using ImportKey = std::variant<const ClientBuffer*, UploadId>;
ImportKey key_of(const Submitted& submitted);

struct Importing {
    std::uint32_t surface = 0;
    ImportKey key;
    bool wanted = true;
};

struct Imports {
    std::map<std::pair<std::uint32_t, ImportKey>, std::uint64_t> done;
    std::map<std::uint64_t, Importing> importing;
    std::map<std::uint32_t, std::pair<ImportKey, Frame>> parked;

    // Forgets a buffer that is gone: its running imports are no longer wanted, and its
    // finished imports and the frames parked on it are taken out.
    struct Forgotten {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> buffers;  // surface, engine buffer
        std::vector<std::pair<std::uint32_t, std::pair<ImportKey, Frame>>> parked;
    };
    Forgotten forget(const ImportKey& key);
};

// Frames waiting for the engine's first configure of their surface, one a surface.
struct Waiting {
    std::map<std::uint32_t, Frame> frames;

    template <class Predicate>
    std::vector<std::pair<std::uint32_t, Frame>> take_where(Predicate&& accepts) {
        std::vector<std::pair<std::uint32_t, Frame>> out;
        for (auto entry = frames.begin(); entry != frames.end();) {
            if (accepts(entry->second)) {
                out.emplace_back(entry->first, std::move(entry->second));
                entry = frames.erase(entry);
            } else {
                ++entry;
            }
        }
        return out;
    }
};

}  // namespace velmora::compositor

#pragma once
// Buffers on their way to the engine and back: a client's buffer as the frame side sees it,
// what the engine holds while it shows a frame (Submitted), the buffers it holds (HeldBuffers)
// and what goes back to its owner (Release).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::compositor {

// A GPU buffer shared by its planes' descriptors, which it owns.
struct DmabufPlane {
    OwnedFd fd;
    std::uint32_t index = 0;
    std::uint32_t offset = 0;
    std::uint32_t stride = 0;
};
struct Dmabuf {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fourcc = 0;
    std::uint64_t modifier = 0;
    std::vector<DmabufPlane> planes;
};
using DmabufRef = std::shared_ptr<const Dmabuf>;

// Where a shared-memory buffer's pixels lie in its client's pool.
struct ShmLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::int32_t offset = 0;
    std::uint32_t format = 0;  // the wl_shm format
};

// A client's wl_buffer. The surfaces code gives each committed buffer one of these.
class ClientBuffer {
public:
    virtual ~ClientBuffer() = default;
    // Sends wl_buffer.release: the client may draw into it again.
    virtual void release() = 0;
    // The buffer's dmabuf when it is one.
    virtual DmabufRef dmabuf() const { return nullptr; }
    // The buffer's place in its shared-memory pool when it is a shm buffer.
    virtual std::optional<ShmLayout> shm() const { return std::nullopt; }
    // Runs `read` over the whole pool under the pool's guard; false when the pool faulted
    // (its file was made shorter under it).
    virtual bool read_pool(const std::function<void(std::span<const std::uint8_t>)>& read) { return false; }
    // Tells the client its pool faulted (wl_shm invalid_fd, "Bad pool size.").
    virtual void pool_faulted() {}
};
using BufferRef = std::shared_ptr<ClientBuffer>;

using UploadId = std::uint64_t;

// What the engine holds while it shows a frame: the client's buffer, or one of the
// compositor's upload slots.
using Submitted = std::variant<BufferRef, UploadId>;

enum class Reason : std::uint8_t { Released = 0, Overdue = 1, Orphaned = 2 };

struct Release {
    Submitted submitted;
    std::uint32_t surface = 0;
    Reason reason = Reason::Released;
};

// One buffer the engine holds; `since` is set once a newer buffer of its surface is shown.
struct Held {
    Submitted value;
    std::optional<Instant> since;
};

class HeldBuffers {
public:
    static constexpr std::chrono::nanoseconds hold_time = std::chrono::milliseconds(500);

    // Every held buffer of the surface starts its hold now; then `buffer` is held as the
    // surface's newest (a buffer already held under that id is replaced).
    void shown(std::uint32_t surface, std::uint64_t buffer, Submitted value, Instant now);
    // The engine let go of the buffer.
    std::optional<Submitted> release(std::uint32_t surface, std::uint64_t buffer);
    // Every buffer whose hold began at least the hold time before now, taken out.
    std::vector<std::pair<std::pair<std::uint32_t, std::uint64_t>, Held>> expired(Instant now);
    // Empties the table: the newest buffers first, the superseded ones second.
    struct All {
        std::vector<std::pair<std::pair<std::uint32_t, std::uint64_t>, Submitted>> current;
        std::vector<std::pair<std::pair<std::uint32_t, std::uint64_t>, Submitted>> superseded;
    };
    All take_all();
    // Every buffer of the surface, taken out.
    std::vector<Submitted> take_surface(std::uint32_t surface);
    std::optional<Instant> earliest_since() const;
    bool holds(std::uint32_t surface) const { return held_.contains(surface); }
    // The buffer the surface shows now (its newest), with its engine buffer id.
    std::optional<std::pair<std::uint64_t, Submitted>> current(std::uint32_t surface) const;

private:
    std::map<std::uint32_t, std::map<std::uint64_t, Held>> held_;
};

}  // namespace velmora::compositor

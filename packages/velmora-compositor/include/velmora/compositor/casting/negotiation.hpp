#pragma once
// The pixel layouts a cast carries and the formats it offers its consumer.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/result.hpp"

namespace velmora::compositor::casting::negotiation {

enum class Pixel { Bgrx, Bgra };

// The GPU the loop renders with: its render node, and per layout the modifiers it renders.
struct Gpu {
    std::string node;
    std::map<Pixel, std::vector<std::uint64_t>> modifiers;
};

// One format offer: dmabufs with these modifiers, or shared memory (no list).
struct Offered {
    Pixel pixel = Pixel::Bgrx;
    std::optional<std::vector<std::uint64_t>> modifiers;
    bool operator==(const Offered&) const = default;
};

struct Negotiated {
    struct Shm {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        Pixel pixel = Pixel::Bgrx;
        bool operator==(const Shm&) const = default;
    };
    struct Dmabuf {
        std::uint64_t modifier = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        Pixel pixel = Pixel::Bgrx;
        bool operator==(const Dmabuf&) const = default;
    };
    std::variant<Shm, Dmabuf> what;
    bool operator==(const Negotiated&) const = default;
};

// Dmabuf entries first (Bgrx, Bgra) when the GPU renders modifiers for them, then shared memory.
std::vector<Offered> offer(const std::optional<Gpu>& gpu);

// The SPA video format (8 BGRx, 12 BGRA) and the DRM fourcc of GPU buffers of a layout.
std::uint32_t spa_format(Pixel pixel);
std::uint32_t drm_fourcc(Pixel pixel);
// "Bgrx" or "Bgra".
std::string pixel_name(Pixel pixel);

// What a consumer's format asks for.
struct ReadFormat {
    Pixel pixel = Pixel::Bgrx;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::vector<std::uint64_t>> modifiers;  // none: shared memory
    std::uint32_t rate = 60;                              // 1 to 60
    // The modifiers came as a choice: PipeWire holds such a format unfixed, even with one.
    bool listed = false;
    bool operator==(const ReadFormat&) const = default;
};

// What reading one consumer format settles.
struct Settled {
    struct Shm {
        Pixel pixel = Pixel::Bgrx;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        bool operator==(const Shm&) const = default;
    };
    // The consumer fixed one modifier, and a test buffer with it was made.
    struct Dmabuf {
        Pixel pixel = Pixel::Bgrx;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t modifier = 0;
        std::uint32_t planes = 1;  // of the test buffer
        bool operator==(const Dmabuf&) const = default;
    };
    // The first of the consumer's modifiers that allocates: announce it and wait.
    struct Fixate {
        Pixel pixel = Pixel::Bgrx;
        std::uint64_t modifier = 0;
        bool operator==(const Fixate&) const = default;
    };
    // Nothing of the dmabuf offers will do: offer shared memory only.
    struct DropDmabuf {
        bool operator==(const DropDmabuf&) const = default;
    };
    std::variant<Shm, Dmabuf, Fixate, DropDmabuf> what;
    bool operator==(const Settled&) const = default;
    // Shm { pixel: Bgrx, size: (640, 480) }, ...
    std::string debug() const;
};

// Makes a test buffer with one modifier and lets it go: its plane count, or none when it
// does not allocate.
using TestAllocation = std::function<std::optional<std::uint32_t>(std::uint64_t modifier)>;

// `allocate` is empty when the thread has no GPU. A single modifier that does not allocate
// is the error "the consumer's modifier does not allocate".
Result<Settled, std::string> settle(const ReadFormat& format, const TestAllocation& allocate);

// The offer without its dmabuf entries.
std::vector<Offered> without_dmabufs(const std::vector<Offered>& offered);

}  // namespace velmora::compositor::casting::negotiation

#pragma once
// The pixel layouts a cast carries and the formats it offers its consumer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

}  // namespace velmora::compositor::casting::negotiation

#pragma once
// The SPA pods a cast stream offers and sets: formats, buffers and metadata; and the reading
// of a consumer's format.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmora/compositor/casting/negotiation.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::casting::params {

// One pod: its 8-byte header and its body padded to 8 bytes.
using Pod = std::vector<std::uint8_t>;

// Whether the bytes hold a whole pod.
bool whole(std::span<const std::uint8_t> pod);

// The modifier property of a dmabuf format: a choice the consumer picks from, or one
// modifier announced after a test allocation.
struct ModifierChoice {
    std::vector<std::uint64_t> modifiers;  // not empty; the first is the default
};
struct ModifierFixed {
    std::uint64_t modifier = 0;
};
using Modifier = std::variant<ModifierChoice, ModifierFixed>;

Pod format(negotiation::Pixel pixel, std::uint32_t width, std::uint32_t height,
           const std::optional<Modifier>& modifier);
// One EnumFormat pod per offer entry, in order.
std::vector<Pod> enum_formats(const std::vector<negotiation::Offered>& offered, std::uint32_t width,
                              std::uint32_t height);

// Consumers differ in how many buffers they want; four is enough for us.
inline constexpr std::int32_t buffers_preferred = 4;
inline constexpr std::int32_t buffers_least = 2;
inline constexpr std::int32_t buffers_most = 16;

struct ShmBuffers {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct DmabufBuffers {
    std::uint32_t planes = 1;
};
// The size of a shared-memory frame in bytes, or why it cannot be described (a pod holds
// sizes as 32-bit ints).
Result<std::int32_t, std::string> shm_frame_bytes(std::uint32_t width, std::uint32_t height);
Result<Pod, std::string> buffers(const std::variant<ShmBuffers, DmabufBuffers>& kind);

// Header, damage (16 regions) and, when wanted, the cursor with room for its image.
inline constexpr std::size_t damage_regions = 16;
std::vector<Pod> metas(bool cursor, std::size_t cursor_image_bytes);

// The consumer's Format pod, or the text the cast fails with.
Result<negotiation::ReadFormat, std::string> read_format(std::span<const std::uint8_t> pod);

}  // namespace velmora::compositor::casting::params

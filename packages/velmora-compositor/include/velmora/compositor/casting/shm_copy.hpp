#pragma once
// Copies a rectangle of 32-bit pixels into a rectangle of another image, scaling by sampling
// and turning it by a Wayland output transform.
#include <cstdint>
#include <span>

#include "velmora/compositor/loop/buffer_rect.hpp"

namespace velmora::compositor::casting::shm_copy {

struct Source {
    std::span<const std::uint8_t> bytes;
    std::uint32_t stride = 0;
    bool has_alpha = false;
};

struct Target {
    std::span<std::uint8_t> bytes;
    std::uint32_t stride = 0;
    bool has_alpha = false;
};

// `transform` is 0 to 7 as wl_output's (normal, 90, 180, 270, flipped, flipped-90, ...). A
// target that carries alpha, filled from a source that does not, gets opaque pixels.
// False, with nothing written, when a rectangle reaches outside its image or the transform is
// not one of the eight: the callers' geometry comes from clients and consumers.
bool copy(const Source& source, const BufferRect& from, const Target& target, const BufferRect& to,
          std::uint8_t transform);

}  // namespace velmora::compositor::casting::shm_copy

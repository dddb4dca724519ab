// What a screen copy asks of a client's buffer, and writing a shot into it.
#include <cstring>

#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/screencopy/screencopy.hpp"
#include "velmora/invariant.hpp"
#include "velmora/wayland/buffer.hpp"

namespace velmora::compositor::screencopy {

namespace {

// These are the wl_shm format codes for ARGB8888 and XRGB8888, the only two formats a copy
// accepts.
constexpr std::uint32_t shm_argb8888 = 0;
constexpr std::uint32_t shm_xrgb8888 = 1;

// Returns null for a null resource, for one that is not a buffer, or for a buffer that is not in
// shared memory.
const wayland::ShmBuffer* shm_of(wl_resource* buffer) {
    const wayland::Buffer* held = buffer != nullptr ? wayland::Buffer::from_resource(buffer) : nullptr;
    return held != nullptr ? held->as_shm() : nullptr;
}

}  // namespace

// A buffer fits when it is shared memory in one of the two formats, exactly width by height, with
// rows packed at four bytes per pixel. For example, a width of 1920 needs a stride of exactly
// 7680. The 64-bit comparisons keep width * 4 from overflowing.
bool fits(wl_resource* buffer, std::uint32_t width, std::uint32_t height) {
    const wayland::ShmBuffer* shm = shm_of(buffer);
    if (shm == nullptr) return false;
    const wayland::Size size = shm->size();
    return (shm->format() == shm_argb8888 || shm->format() == shm_xrgb8888) &&
           static_cast<std::int64_t>(size.width) == width && static_cast<std::int64_t>(size.height) == height &&
           static_cast<std::int64_t>(shm->stride()) == std::int64_t{width} * 4;
}

// A failed shot passes its error straight through. The buffer must still be shared memory and fit
// the shot, and the shot must hold width*4*height bytes. Otherwise a monitor resized between
// sizing and shooting is reported instead of writing short or long.
Result<ShotSize, std::string> copied(wl_resource* buffer, Result<casting::shots::Desk, std::string> shot) {
    if (!shot) return fail(std::move(shot).error());
    const host::screenshot::Shot& image = shot->shot;
    const wayland::ShmBuffer* shm = shm_of(buffer);
    if (shm == nullptr) return fail(std::string("the buffer is not shared memory"));
    if (!fits(buffer, image.width, image.height) ||
        image.pixels.size() != std::size_t{image.width} * 4 * std::size_t{image.height})
        return fail(std::string("the monitor changed size during the capture"));
    // Unchanged: for XRGB8888 the alpha byte lands in the unused one.
    auto written = shm->write([&](std::span<std::byte> bytes) {
        check(bytes.size() == image.pixels.size(), "a fitting buffer holds the shot exactly");
        std::memcpy(bytes.data(), image.pixels.data(), bytes.size());
    });
    // A write failure from the buffer is returned as it is; on success, the shot's size is
    // reported back.
    if (!written) return fail(std::move(written).error());
    return ShotSize{image.width, image.height};
}

}  // namespace velmora::compositor::screencopy

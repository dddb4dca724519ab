/*
 * Supplies capture frames without a real engine. Each started capture has a recorded size, and
 * every tick builds a fresh memfd for each one, filled with a single colour at four bytes per
 * pixel. Handles come from a counter, so the first start gets 1, and frame tokens increase across
 * all captures.
 */
#include "velmora/compositor/casting/test_pattern.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "velmora/compositor/engine/gbm.hpp"
#include "velmora/log.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor::casting::test_pattern {
namespace {

constexpr std::string_view target = "velmora_compositor::casting::test_pattern";
constexpr std::array<std::uint8_t, 4> colour = {0x20, 0x40, 0x60, 0xff};

// Writes `length` bytes of the colour, retrying interrupted writes.
bool fill(int fd, std::uint64_t length) {
    // The chunk repeats the four colour bytes, so any run starting at offset phase continues the
    // pixel pattern.
    std::array<std::uint8_t, 64 * 1024> chunk;
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = colour[i % 4];
    std::uint64_t done = 0;
    while (done < length) {
        // Starting at the written length's phase keeps a short write's pixel whole.
        const std::size_t phase = std::size_t(done % 4);
        // At most chunk.size() - 4 bytes, so phase + want stays inside the chunk. Example: a short
        // write of 6 bytes leaves phase 2, and the next write starts at the third colour byte.
        const std::size_t want = std::size_t(std::min<std::uint64_t>(length - done, chunk.size() - 4));
        const ssize_t wrote = ::write(fd, chunk.data() + phase, want);
        // An interrupted write is retried. Any other failure, or a write of nothing, gives false.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += std::uint64_t(wrote);
    }
    return true;
}

}  // namespace

Result<CapturedFrame, std::string> frame(std::uint32_t width, std::uint32_t height) {
    // A zero width or height writes nothing and still gives a frame.
    const std::uint64_t row = std::uint64_t(width) * 4;
    if (row > std::numeric_limits<std::uint32_t>::max())
        return fail("a test pattern frame " + std::to_string(width) + " pixels wide has no stride");
    OwnedFd memfd(::memfd_create("velmora-test-pattern", MFD_CLOEXEC));
    if (!memfd.valid()) return fail("memfd_create: " + SysError::last().text());
    {
        // Writes go through a duplicate numbered 3 or above, which is closed at the end of this
        // block; memfd itself is kept for the frame.
        const OwnedFd writer(::fcntl(memfd.get(), F_DUPFD_CLOEXEC, 3));
        if (!writer.valid()) return fail(std::string("a memfd clones"));
        if (!fill(writer.get(), row * height)) return fail(std::string("a memfd takes writes"));
    }
    CapturedFrame frame;
    // The frame shares ownership of the memfd, and its stride is the row length.
    frame.buffer = CapturedMemory{std::make_shared<const OwnedFd>(std::move(memfd)), std::uint32_t(row)};
    frame.width = width;
    frame.height = height;
    frame.fourcc = fourcc::argb8888;
    return frame;
}

// The first and last arguments are ignored; the size is recorded under a new handle.
Result<std::uint32_t, std::string> TestPattern::start(std::int64_t, std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t) {
    const std::uint32_t handle = ++handles_;
    captures_.insert_or_assign(handle, std::pair(width, height));
    return handle;
}

Result<std::uint32_t, std::string> TestPattern::start_browser_window(const std::string& window, std::uint32_t) {
    // Always fails, since the test pattern draws no browser windows.
    return fail("no engine draws browser window " + window);
}

void TestPattern::resize(std::uint32_t handle, std::uint32_t width, std::uint32_t height) {
    // Also records a size for a handle that was never started.
    captures_.insert_or_assign(handle, std::pair(width, height));
}

void TestPattern::stop(std::uint32_t handle) { captures_.erase(handle); }

std::vector<Ticked> TestPattern::tick() {
    std::vector<Ticked> ticked;
    for (const auto& [handle, size] : captures_) {
        // A token is used up even when the frame is then skipped.
        const std::uint64_t token = ++frames_;
        auto made = frame(size.first, size.second);
        if (!made) {
            log::warn(target, "the test pattern skips a frame", {log::Field::plain("why", made.error())});
            continue;
        }
        ticked.push_back({handle, token, std::move(made).value()});
    }
    return ticked;
}

}  // namespace velmora::compositor::casting::test_pattern

// The test pattern: captures of plain frames in one colour, as the engine would send them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "velmora/compositor/casting/captured.hpp"
#include "velmora/compositor/casting/test_pattern.hpp"
#include "velmora/compositor/engine/gbm.hpp"

namespace velmora::compositor::casting {
namespace {

TEST(TestPattern, HandlesAndTokensCountFromOneAndAreNeverReused) {
    test_pattern::TestPattern pattern;
    EXPECT_TRUE(pattern.tick().empty()) << "nothing to capture";
    EXPECT_EQ(pattern.start(7, 4, 2, 60).value(), 1u);
    EXPECT_EQ(pattern.start(7, 3, 3, 60).value(), 2u);
    // Each tick gives one capture per running handle. Its token keeps counting across ticks: 1 and
    // 2 here, 3 and 4 next.
    auto first = pattern.tick();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(std::pair(first[0].handle, first[0].token), std::pair(1u, std::uint64_t(1)));
    EXPECT_EQ(std::pair(first[1].handle, first[1].token), std::pair(2u, std::uint64_t(2)));
    EXPECT_EQ(std::pair(first[1].frame.width, first[1].frame.height), std::pair(3u, 3u));

    pattern.stop(1);
    // Handle 1 was stopped, yet the next start gets 3, so a handle is not given out twice.
    EXPECT_EQ(pattern.start(7, 1, 1, 60).value(), 3u);
    pattern.stop(3);
    pattern.resize(3, 5, 1);  // a stopped handle comes back
    const auto second = pattern.tick();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].token, 3u);
    // The 5x1 resize shows in handle 3's next capture.
    EXPECT_EQ(std::pair(second[1].handle, second[1].token), std::pair(3u, std::uint64_t(4)));
    EXPECT_EQ(second[1].frame.width, 5u);

    // Browser windows are refused with a message that names the window.
    EXPECT_EQ(pattern.start_browser_window("bw-4", 60).error(), "no engine draws browser window bw-4");
}

TEST(TestPattern, FramesAreOneOpaqueColourInANamedMemfd) {
    auto made = test_pattern::frame(3, 2);
    ASSERT_TRUE(made) << made.error();
    const auto& memory = std::get<CapturedMemory>(made->buffer);
    // A stride of 12 is 3 pixels of 4 bytes each.
    EXPECT_EQ(memory.stride, 12u);
    EXPECT_EQ(made->fourcc, fourcc::argb8888);
    EXPECT_EQ(captured::content_of(*made), (BufferRect{0, 0, 3, 2}));
    EXPECT_FALSE(made->damage);
    // At 3 or above, the fd is none of stdin, stdout or stderr.
    EXPECT_GE(memory.fd->get(), 3);
    // The memfd's name is read back from its /proc link.
    const auto link = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(memory.fd->get()));
    EXPECT_EQ(link.string().rfind("/memfd:velmora-test-pattern", 0), 0u) << link;

    const auto kept = captured::snapshot(*made, nullptr);
    ASSERT_TRUE(kept);
    const auto& pixels = std::get<gpu::Pixels>(*kept->image);
    // 24 bytes is 3 by 2 pixels of 4 bytes, and every pixel holds the same four bytes.
    ASSERT_EQ(pixels.bytes.size(), 24u);
    for (std::size_t i = 0; i < pixels.bytes.size(); i += 4)
        EXPECT_EQ(std::vector(pixels.bytes.begin() + i, pixels.bytes.begin() + i + 4),
                  (std::vector<std::uint8_t>{0x20, 0x40, 0x60, 0xff}));

    // Larger than one write: every byte is still the pattern's.
    const auto large = test_pattern::frame(300, 100);
    ASSERT_TRUE(large);
    const auto large_kept = captured::snapshot(*large, nullptr);
    ASSERT_TRUE(large_kept);
    const auto& big = std::get<gpu::Pixels>(*large_kept->image);
    // 120000 is 300 by 100 pixels of 4 bytes. Byte 119999 is the last pixel's fourth byte, and
    // 65536, a multiple of 4, is a pixel's first byte.
    EXPECT_EQ(big.bytes.size(), 120000u);
    EXPECT_EQ(big.bytes[119999], 0xff);
    EXPECT_EQ(big.bytes[65536], 0x20);
}

}  // namespace
}  // namespace velmora::compositor::casting

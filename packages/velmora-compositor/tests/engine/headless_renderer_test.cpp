// The headless renderer on whatever this machine has: a GPU with a render node, a software
// rasterizer without one, or no EGL device at all.
#include <gtest/gtest.h>

#include "velmora/compositor/engine/dmabuf_import.hpp"
#include "velmora/compositor/engine/gbm.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {
namespace {

TEST(HeadlessRenderer, WithoutARenderNodeThereIsNoAllocatorForSharedMemoryCopies) {
    auto made = headless_renderer();
    if (!made) {
        const auto kind = made.error().kind;
        EXPECT_TRUE(kind == ImportError::Kind::NoLibrary || kind == ImportError::Kind::NoDevice ||
                    kind == ImportError::Kind::Egl)
            << made.error().message() << ": " << made.error().cause;
        return;
    }
    if ((*made)->node()) GTEST_SKIP() << "this machine renders on " << (*made)->node()->string();
    log::Capture capture;
    EXPECT_FALSE(shm_allocator(**made));
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].message,
              "EGL renders on no DRM node \u2014 a software rasterizer \u2014 so there is no GPU to copy shared-memory "
              "clients' frames onto; their windows will be blank");
}

TEST(HeadlessRenderer, ReadsNothingOutsideTheBuffer) {
    auto made = headless_renderer();
    if (!made) GTEST_SKIP() << made.error().message();
    const Dmabuf buffer{16, 8, fourcc::argb8888, 0, {}};
    for (const BufferRect& outside : {BufferRect{8, 0, 9, 8}, BufferRect{0, -1, 4, 4}, BufferRect{0, 0, 0, 4},
                                      BufferRect{0, 2147483647, 1, 1}}) {
        const auto read = (*made)->read_back(buffer, outside);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().cause, "the rectangle to read lies outside the GPU buffer");
    }
}

}  // namespace
}  // namespace velmora::compositor

// A client's new dmabuf is proved readable by one import into the renderer before it becomes
// a wl_buffer; one the renderer cannot read is refused with its format in the warning.
#include "velmora/compositor/engine/client_buffers.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "support/engine_helpers.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {
namespace {

wayland::DmabufAttributes dmabuf(std::uint32_t format, std::uint64_t modifier) {
    wayland::DmabufAttributes made{.width = 16, .height = 8, .format = format, .modifier = modifier, .flags = 0,
                                   .planes = {}};
    made.planes.push_back(wayland::DmabufPlane{OwnedFd(::memfd_create("plane", MFD_CLOEXEC)), 0, 64});
    return made;
}

TEST(ClientBuffers, ADmabufIsTakenOnlyWhenTheRendererCanImportIt) {
    testing::CopyingRenderer renderer("/dev/null");
    log::Capture capture;
    EXPECT_TRUE(renderer_takes(renderer, dmabuf(fourcc::argb8888, 0)));
    EXPECT_TRUE(capture.events().empty());
    EXPECT_FALSE(renderer_takes(renderer, dmabuf(fourcc::argb8888, 7)));
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].message, "rejecting a dmabuf the renderer cannot import");
    EXPECT_EQ(capture.events()[0].fields.at(0).value, "0x34325241 modifier 7");
    EXPECT_EQ(renderer.imports, 2);

    const DmabufRef ours = dmabuf_from(dmabuf(fourcc::xrgb8888, 0));
    ASSERT_EQ(ours->planes.size(), 1u);
    EXPECT_TRUE(ours->planes[0].fd.valid()) << "the compositor's record has descriptors of its own";
    EXPECT_EQ(ours->planes[0].stride, 64u);
}

}  // namespace
}  // namespace velmora::compositor

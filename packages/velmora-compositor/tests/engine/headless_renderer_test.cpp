// The headless renderer on whatever this machine has: a GPU with a render node, a software
// rasterizer without one, or no EGL device at all.
#include <gtest/gtest.h>

#include <cstring>

#include "support/engine_helpers.hpp"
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

// A GPU that imports more than it renders into: a modifier it can only sample, the implicit
// one, a YUV format.
class ImportingRenderer : public testing::CopyingRenderer {
public:
    using CopyingRenderer::CopyingRenderer;
    static constexpr std::uint64_t linear = 0, tiled = 0x0100000000000002, implicit = 0x00ffffffffffffff;
    static constexpr std::uint32_t nv12 = 0x3231564e;
    std::vector<std::uint64_t> render_modifiers(std::uint32_t code) const override {
        return code == fourcc::argb8888 ? std::vector<std::uint64_t>{linear} : std::vector<std::uint64_t>{};
    }
    std::vector<wayland::DmabufFormat> import_formats() const override {
        return {{nv12, linear},          {fourcc::argb8888, linear},   {fourcc::argb8888, tiled},
                {fourcc::argb8888, implicit}, {fourcc::xbgr8888, tiled}, {fourcc::argb8888, linear}};
    }
};

TEST(OfferedDmabufFormats, AreWhatTheRendererImportsInTheFourRgbCodes) {
    const ImportingRenderer renderer("/dev/null");
    const std::vector<wayland::DmabufFormat> offered{{fourcc::argb8888, ImportingRenderer::linear},
                                                     {fourcc::argb8888, ImportingRenderer::tiled},
                                                     {fourcc::argb8888, ImportingRenderer::implicit},
                                                     {fourcc::xbgr8888, ImportingRenderer::tiled}};
    EXPECT_EQ(offered_dmabuf_formats(renderer), offered);
}

TEST(TextureUpload, ACachedTextureOfTheSameShapeTakesTheDamageAndAnotherFourccGetsItsOwn) {
    const BufferShape argb{64, 32, fourcc::argb8888};
    const std::optional<BufferRect> damage = BufferRect{1, 2, 3, 4};
    struct Case {
        const char* name;
        std::optional<BufferShape> cached;
        BufferShape shape;
        std::optional<BufferRect> damage;
        TextureUpload upload;
    };
    const Case cases[] = {
        {"nothing cached", std::nullopt, argb, damage, TextureUpload::Whole},
        {"the same shape with damage", argb, argb, damage, TextureUpload::Damage},
        {"the same shape without damage", argb, argb, std::nullopt, TextureUpload::Whole},
        {"another size", BufferShape{64, 33, fourcc::argb8888}, argb, damage, TextureUpload::Whole},
        {"the same size in another fourcc", BufferShape{64, 32, fourcc::xrgb8888}, argb, damage,
         TextureUpload::Uncached},
    };
    for (const Case& c : cases) EXPECT_EQ(texture_upload(c.cached, c.shape, c.damage), c.upload) << c.name;
}

// What a window's texture holds, as 32-bit words in memory order.
std::vector<std::uint32_t> words(HeadlessRenderer& renderer, const CachedTexture& cached) {
    auto pixels = renderer.texture_pixels(cached);
    EXPECT_TRUE(pixels) << (pixels ? "" : pixels.error());
    if (!pixels) return {};
    std::vector<std::uint32_t> out(pixels->size() / 4);
    std::memcpy(out.data(), pixels->data(), out.size() * 4);
    return out;
}

// The software rasterizer cannot draw into a dmabuf, so each copy fails at its target; the
// upload into the window's texture happens before that and is what is looked at.
TEST(HeadlessRenderer, AWindowsTextureTakesOnlyTheDamageOfItsNextFrame) {
    auto made = headless_renderer();
    if (!made) GTEST_SKIP() << made.error().message();
    HeadlessRenderer& renderer = **made;
    constexpr std::int32_t width = 8, height = 4;
    // Rows a little longer than the picture, as clients' pools often have.
    testing::MemfdBuffer buffer(width, height, width * 4 + 16, std::size_t(width * 4 + 16) * height, 0, 0);
    const Dmabuf nowhere{width, height, fourcc::argb8888, 0, {}};
    const BufferShape shape{width, height, fourcc::argb8888};
    CachedTexture cached;

    buffer.fill([](std::int32_t, std::int32_t) { return 0xff111111u; });
    (void)renderer.copy(buffer, shape, nowhere, std::nullopt, cached, false);
    ASSERT_EQ(cached.shape, shape);
    const auto first = cached.texture;
    EXPECT_EQ(words(renderer, cached), std::vector<std::uint32_t>(width * height, 0xff111111u));

    buffer.fill([](std::int32_t, std::int32_t) { return 0xff222222u; });
    const BufferRect damage{2, 1, 3, 2};
    (void)renderer.copy(buffer, shape, nowhere, damage, cached, false);
    EXPECT_EQ(cached.texture, first) << "the texture is kept";
    std::vector<std::uint32_t> expected(width * height, 0xff111111u);
    for (std::int32_t y = 1; y < 3; ++y)
        for (std::int32_t x = 2; x < 5; ++x) expected[std::size_t(y * width + x)] = 0xff222222u;
    EXPECT_EQ(words(renderer, cached), expected);

    // The same size in XRGB8888 draws from a texture of its own: the cache is left as it was.
    testing::MemfdBuffer opaque(width, height, width * 4, std::size_t(width * 4) * height, 0, 1);
    opaque.fill([](std::int32_t, std::int32_t) { return 0xff333333u; });
    (void)renderer.copy(opaque, {width, height, fourcc::xrgb8888}, nowhere, damage, cached, false);
    EXPECT_EQ(cached.shape, shape);
    EXPECT_EQ(cached.texture, first);
    EXPECT_EQ(words(renderer, cached), expected);

    // Without damage the whole frame is uploaded again.
    (void)renderer.copy(buffer, shape, nowhere, std::nullopt, cached, false);
    EXPECT_EQ(words(renderer, cached), std::vector<std::uint32_t>(width * height, 0xff222222u));
}

}  // namespace
}  // namespace velmora::compositor

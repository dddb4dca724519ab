// Composing a frame: the layers of a desk view, painted into shared memory or drawn on the GPU.
#include <gtest/gtest.h>

#include <limits>

#include "velmora/compositor/casting/desk_view.hpp"
#include "velmora/compositor/casting/gpu.hpp"
#include "velmora/compositor/casting/paint.hpp"
#include "velmora/compositor/engine/gbm.hpp"
#include "velmora/compositor/engine/shm_upload.hpp"

namespace velmora::compositor::casting {
namespace {

using negotiation::Pixel;

// Each case pairs an error with the exact text of message(). The middle field is the detail that
// Draw and Map append after a colon, and the last is the format that DrmFormat prints in hex. The
// other kinds ignore both fields and give fixed text.
TEST(FillErrors, EachSaysWhatFailed) {
    using Kind = gpu::FillError::Kind;
    const std::pair<gpu::FillError, std::string> cases[] = {
        {{Kind::NoRenderer, {}, 0}, "the frame needs the GPU, and there is no EGL renderer"},
        {{Kind::NotShmOrDmabuf, {}, 0}, "the window's buffer is neither shm nor a dmabuf"},
        {{Kind::Draw, "EGL_BAD_MATCH", 0}, "the GPU would not draw the frame: EGL_BAD_MATCH"},
        {{Kind::Interrupted, {}, 0}, "the wait for the GPU to draw the frame was interrupted"},
        {{Kind::DrmFormat, {}, fourcc::xrgb8888}, "a captured frame is in DRM format 0x34325258, which streams do not read"},
        {{Kind::Map, "Bad file descriptor (os error 9)", 0},
         "a captured frame's shared memory would not map: Bad file descriptor (os error 9)"},
        {{Kind::Malformed, {}, 0}, "a captured frame's dmabuf is malformed"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

// Builds a snapshot of tightly packed four-byte pixels with every byte set to value, so the stride
// is width × 4. For example, pixels(2, 2, 0x11, false) holds 16 bytes of 0x11 with a stride of 8.
// The last flag says whether the fourth byte of each pixel is alpha.
std::shared_ptr<const gpu::Snapshot> pixels(std::uint32_t width, std::uint32_t height, std::uint8_t value,
                                            bool alpha) {
    return std::make_shared<const gpu::Snapshot>(gpu::Pixels{
        std::vector<std::uint8_t>(std::size_t(width) * height * 4, value), width * 4, width, height, alpha});
}

// A renderer that reads every GPU buffer back as one byte value and writes down what it draws.
class RecordingRenderer : public Renderer {
public:
    // Reports no device node, no render modifiers and no import formats, so only draw and
    // read_back carry behaviour in these tests.
    std::optional<std::filesystem::path> node() const override { return std::nullopt; }
    std::vector<std::uint64_t> render_modifiers(std::uint32_t) const override { return {}; }
    std::vector<wayland::DmabufFormat> import_formats() const override { return {}; }
    // Succeeds with an empty descriptor and leaves the buffer and the cached texture untouched.
    Result<OwnedFd, CopyError> copy(ClientBuffer&, const BufferShape&, const Dmabuf&, std::optional<BufferRect>,
                                    CachedTexture&, bool) override {
        return OwnedFd();
    }
    Result<Unit, std::string> import_dmabuf(const Dmabuf&) override { return Unit{}; }
    // Records the full picture list before checking refusal, so a test can inspect the request
    // even when the draw fails. The empty descriptor it returns reads as "no fence" to the caller.
    Result<OwnedFd, CopyError> draw(const Dmabuf&, std::span<const Picture> drawings, bool) override {
        drawn.assign(drawings.begin(), drawings.end());
        if (refusal) return fail(*refusal);
        return OwnedFd();
    }
    // Appends each requested source before checking refusal. On success it returns width × height
    // × 4 bytes of 0x77; a 1 × 2 source, for example, gives 8 bytes.
    Result<std::vector<std::uint8_t>, CopyError> read_back(const Dmabuf&, const BufferRect& source) override {
        read.push_back(source);
        if (refusal) return fail(*refusal);
        return std::vector<std::uint8_t>(std::size_t(source.width) * source.height * 4, 0x77);
    }

    // Replaced wholesale on each draw call, so it holds only the latest frame's pictures.
    std::vector<Picture> drawn;
    // Grows across calls, so a test sees every read_back made since the renderer was built.
    std::vector<BufferRect> read;
    // When set, both draw and read_back fail with this error after recording their inputs.
    std::optional<CopyError> refusal;
};

// The target is 4 × 2 pixels with a 16-byte stride. Layer 0 covers pixels (0,0) to (1,1) with
// 0x11. The turned texture layer fills pixels (2,0) and (3,0), which sit at bytes 8 and 12, with
// the read-back value 0x77. Pixel (2,1), at byte 16 + 8, belongs to no layer.
TEST(Painting, LayersLandInTheirRectanglesAndTexturesAreReadBack) {
    RecordingRenderer renderer;
    const auto texture = std::make_shared<const gpu::Snapshot>(gpu::Texture(std::make_shared<Dmabuf>()));
    const gpu::Layer layers[] = {
        {pixels(2, 2, 0x11, false), {0, 0, 2, 2}, {0, 0, 2, 2}, 0},
        {texture, {5, 5, 1, 2}, {2, 0, 2, 1}, 1},  // turned: 1 × 2 of the texture fills 2 × 1
    };
    std::vector<std::uint8_t> target(4 * 2 * 4, 0xee);
    ASSERT_TRUE(paint::paint(layers, target, 16, Pixel::Bgrx, &renderer));
    EXPECT_EQ(renderer.read, (std::vector<BufferRect>{{5, 5, 1, 2}})) << "only the layer's source is read back";
    EXPECT_EQ(target[0], 0x11);
    EXPECT_EQ(target[3], 0x11) << "a Bgrx target keeps the fourth bytes as they come";
    EXPECT_EQ(target[8], 0x77);
    EXPECT_EQ(target[12], 0x77);
    EXPECT_EQ(target[16 + 8], 0xee) << "what no layer covers is left as it was";

    std::vector<std::uint8_t> opaque(2 * 2 * 4, 0);
    // Paints only the first layer, into a 2 × 2 target with an 8-byte stride.
    ASSERT_TRUE(paint::paint({layers, 1}, opaque, 8, Pixel::Bgra, nullptr));
    EXPECT_EQ(opaque[3], 0xff) << "a Bgra target gets opaque pixels from an alpha-less layer";

    // Without a renderer a texture cannot be read; the layers before it stay painted.
    std::vector<std::uint8_t> partial(4 * 2 * 4, 0);
    // The first layer is painted before the texture layer needs a renderer, so a failure leaves
    // earlier layers in place rather than rolling them back.
    const auto failed = paint::paint(layers, partial, 16, Pixel::Bgra, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, gpu::FillError::Kind::NoRenderer);
    EXPECT_EQ(partial[0], 0x11);

    // Renderer errors map onto fill errors: Interrupted keeps its kind, while Gles becomes Draw
    // and carries the renderer's text into the message.
    renderer.refusal = CopyError{CopyError::Kind::Interrupted, {}};
    EXPECT_EQ(paint::paint(layers, partial, 16, Pixel::Bgra, &renderer).error().kind,
              gpu::FillError::Kind::Interrupted);
    renderer.refusal = CopyError{CopyError::Kind::Gles, "glReadPixels failed"};
    EXPECT_EQ(paint::paint(layers, partial, 16, Pixel::Bgra, &renderer).error().message(),
              "the GPU would not draw the frame: glReadPixels failed");
}

// Every case must still succeed, and every byte, including those inside the frame, must stay 0xee.
// So a layer whose rectangles do not fit is dropped whole rather than clipped: the first
// destination would overlap column 3 yet paints nothing. The "wraps" cases make x + width overflow
// a 32-bit int, and transform 8 lies outside 0 to 7.
TEST(Painting, HostileGeometryNeverReachesOutsideEitherImage) {
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const auto small = pixels(2, 2, 0x11, true);
    struct Case {
        const char* what;
        BufferRect source, destination;
        std::uint8_t transform;
    };
    const Case cases[] = {
        {"a destination past the right edge", {0, 0, 2, 2}, {3, 0, 2, 2}, 0},
        {"a destination below the frame", {0, 0, 2, 2}, {0, 1, 2, 2}, 0},
        {"a negative destination", {0, 0, 2, 2}, {-1, -1, 2, 2}, 0},
        {"a source past the image", {1, 1, 2, 2}, {0, 0, 2, 2}, 0},
        {"a source whose edge wraps", {max, 0, max, 2}, {0, 0, 2, 2}, 0},
        {"a destination whose edge wraps", {0, 0, 2, 2}, {max, max, max, max}, 3},
        {"a transform that is none of the eight", {0, 0, 2, 2}, {0, 0, 2, 2}, 8},
    };
    for (const Case& c : cases) {
        // The frame is the middle 4 × 2 of a larger buffer whose margins must stay untouched.
        std::vector<std::uint8_t> buffer(16 + 4 * 2 * 4 + 16, 0xee);
        const std::span<std::uint8_t> frame(buffer.data() + 16, 4 * 2 * 4);
        const gpu::Layer layer{small, c.source, c.destination, c.transform};
        EXPECT_TRUE(paint::paint({&layer, 1}, frame, 16, Pixel::Bgra, nullptr)) << c.what;
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xee; })) << c.what;
    }
}

TEST(Drawing, LayersGoToTheGpuTurnedBackWithTheArrowLast) {
    RecordingRenderer renderer;
    const Dmabuf target{64, 64, fourcc::xrgb8888, 0, {}};
    const Dmabuf engine{64, 64, fourcc::argb8888, 0, {}};
    // The engine buffer lives on the stack, so its shared_ptr gets a deleter that does nothing.
    // That lets the drawn picture be compared by address with &engine.
    const gpu::Layer layers[] = {
        {pixels(2, 2, 0x11, false), {0, 0, 2, 2}, {0, 0, 4, 4}, 1},
        {std::make_shared<const gpu::Snapshot>(gpu::Texture(std::shared_ptr<const Dmabuf>(&engine, [](auto*) {}))),
         {1, 2, 3, 4}, {10, 10, 3, 4}, 5},
    };
    const cursor::Arrow arrow = cursor::arrow();
    // The arrow is passed with the spot where it is to be drawn, (7, 8) in frame pixels.
    const auto fence = gpu::draw(renderer, target, layers, gpu::ArrowAt{arrow, 7, 8});
    ASSERT_TRUE(fence);
    EXPECT_FALSE(fence->valid()) << "no fence: the frame has landed";
    // Two layers plus the arrow give three pictures, and the arrow comes last so it is drawn on
    // top.
    ASSERT_EQ(renderer.drawn.size(), 3u);
    // The alpha-less memory snapshot is handed over as xrgb8888, while the arrow goes as argb8888.
    const auto& first = std::get<MemoryImage>(renderer.drawn[0].image);
    EXPECT_EQ(first.fourcc, fourcc::xrgb8888);
    EXPECT_EQ(renderer.drawn[0].transform, 3) << "90 is drawn as 270";
    EXPECT_EQ(std::get<const Dmabuf*>(renderer.drawn[1].image), &engine);
    EXPECT_EQ(renderer.drawn[1].transform, 7) << "flipped-90 is drawn as flipped-270";
    // The layer's integer source rectangle is passed on unchanged as four doubles.
    EXPECT_EQ(renderer.drawn[1].source, (std::array<double, 4>{1, 2, 3, 4}));
    const auto& pointer = std::get<MemoryImage>(renderer.drawn[2].image);
    EXPECT_EQ(pointer.fourcc, fourcc::argb8888);
    // The arrow lands at its given spot with the 12 × 19 size this test expects from
    // cursor::arrow().
    EXPECT_EQ(renderer.drawn[2].destination, (BufferRect{7, 8, 12, 19}));

    renderer.refusal = CopyError{CopyError::Kind::Gles, "out of memory"};
    // Without an arrow the same layers still go to the renderer, and its refusal surfaces as a
    // Draw message or an Interrupted kind.
    EXPECT_EQ(gpu::draw(renderer, target, layers, std::nullopt).error().message(),
              "the GPU would not draw the frame: out of memory");
    renderer.refusal = CopyError{CopyError::Kind::Interrupted, {}};
    EXPECT_EQ(gpu::draw(renderer, target, layers, std::nullopt).error().kind, gpu::FillError::Kind::Interrupted);
}

// A captured frame of width × height opaque-flagged pixels; content marks where the display's own
// picture sits inside the buffer.
captures::Frame frame_of(std::uint32_t width, std::uint32_t height, BufferRect content) {
    return {pixels(width, height, 0x11, true), false, content};
}

// The view covers logical x 50 to 150, which is the right half of screen a and the left half of
// screen b, drawn into 200 × 100, so each logical unit becomes 2 output pixels. Screen a's capture
// is at scale 2 with a 10-pixel offset, so logical 50 to 100 becomes capture x 110 to 210. Screen
// b's capture is at scale 1, so logical 100 to 150 becomes 0 to 50. The pointer at 149.5 lands at
// (149.5 − 50) × 2 = 199, with y 10 × 2 = 20.
TEST(DeskViews, EachPieceIsCutOutOfItsDisplaysCapture) {
    // Screen 1 is captured at twice its logical size, offset by 10 pixels in its frame.
    const region::Screen screens[] = {{"a", 1, 0, 0, 100, 50, 2.0}, {"b", 2, 100, 0, 100, 50, 1.0}};
    const auto laid = region::layout({50, 0, 100, 50}, screens);
    ASSERT_TRUE(laid);
    // Hands out handles 1, 2, … in the order start is called, and the test relies on display 1's
    // capture taking handle 1.
    struct Null : Capturer {
        Result<std::uint32_t, std::string> start(std::int64_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
            return ++handles;
        }
        Result<std::uint32_t, std::string> start_browser_window(const std::string&, std::uint32_t) override {
            return 0u;
        }
        void resize(std::uint32_t, std::uint32_t, std::uint32_t) override {}
        void stop(std::uint32_t) override {}
        void release(std::uint32_t, std::uint64_t) override {}
        std::uint32_t handles = 0;
    } capturer;
    Captures captures;
    ASSERT_TRUE(captures.show(StreamId{1}, captures::wanted(screens, laid->pieces), capturer));
    const auto view = [&](std::optional<std::pair<double, double>> at) {
        return desk_view(laid->pieces, 200, 100, {50, 0, 100, 50}, captures, screens, at);
    };
    // A view needs a frame from every piece's capture, so it stays empty until both displays have
    // delivered one.
    EXPECT_FALSE(view(std::nullopt)) << "no capture has a frame yet";
    // Gives display 1's capture a 210 × 100 frame whose picture starts 10 pixels in.
    captures.by_handle(1).value().second->kept.replace(1, 1, frame_of(210, 100, {10, 0, 200, 100}), capturer);
    EXPECT_FALSE(view(std::nullopt)) << "display 2 has no frame yet";
    captures.by_handle(2).value().second->kept.replace(2, 1, frame_of(100, 50, {0, 0, 100, 50}), capturer);

    const auto shown = view(std::pair(149.5, 10.0));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 200u);
    ASSERT_EQ(shown->layers.size(), 2u);
    EXPECT_EQ(shown->layers[0].source, (BufferRect{110, 0, 100, 100}));
    EXPECT_EQ(shown->layers[0].destination, (BufferRect{0, 0, 100, 100}));
    EXPECT_EQ(shown->layers[1].source, (BufferRect{0, 0, 50, 50}));
    EXPECT_EQ(shown->layers[1].destination, (BufferRect{100, 0, 100, 100}));
    EXPECT_EQ(shown->pointer, (std::pair(199.0, 20.0)));
    // The view's right edge at x = 150 is exclusive, and x = 49 lies left of its start, so neither
    // spot shows a pointer.
    EXPECT_FALSE(view(std::pair(150.0, 10.0))->pointer) << "the right edge is outside";
    EXPECT_FALSE(view(std::pair(49.0, 10.0))->pointer);

    // Passing only the first screen leaves display 2's piece with no screen to match, so no view
    // is made.
    EXPECT_FALSE(desk_view(laid->pieces, 200, 100, {50, 0, 100, 50}, captures, {screens, 1}, std::nullopt))
        << "a screen that went away";
}

}  // namespace
}  // namespace velmora::compositor::casting

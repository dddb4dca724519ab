/*
 * Turns cast layers into GPU draw requests and reports why filling a frame failed. draw() turns
 * each layer's shm pixels or dmabuf texture into a Picture, adds the cursor arrow after all
 * layers, and asks the renderer to draw into the target dmabuf. Renderer errors become FillError
 * values: an interrupted wait is kept apart from other drawing failures. drawn_transform()
 * translates a layer's transform code into the one the renderer is given.
 */
#include "velmora/compositor/casting/gpu.hpp"

#include <cstdio>

#include "velmora/compositor/engine/gbm.hpp"
#include "velmora/compositor/engine/shm_upload.hpp"

namespace velmora::compositor::casting::gpu {

// Gives each failure kind its text. Only Draw and Map append cause, and only DrmFormat uses
// fourcc.
std::string FillError::message() const {
    switch (kind) {
        case Kind::NoRenderer:
            return "the frame needs the GPU, and there is no EGL renderer";
        case Kind::NotShmOrDmabuf:
            return "the window's buffer is neither shm nor a dmabuf";
        case Kind::Draw:
            return "the GPU would not draw the frame: " + cause;
        case Kind::Interrupted:
            return "the wait for the GPU to draw the frame was interrupted";
        case Kind::DrmFormat: {
            char number[16];
            // "%#x" prints the fourcc in hex with a 0x prefix, which fits easily in the 16-byte
            // buffer for any 32-bit value.
            std::snprintf(number, sizeof number, "%#x", fourcc);
            return std::string("a captured frame is in DRM format ") + number + ", which streams do not read";
        }
        case Kind::Map:
            return "a captured frame's shared memory would not map: " + cause;
        case Kind::Malformed:
            return "a captured frame's dmabuf is malformed";
    }
    return {};
}

// Returns the renderer's descriptor for the finished draw. Layers with no content, or with an
// empty texture, are left out rather than failing the frame.
Result<OwnedFd, FillError> draw(Renderer& renderer, const Dmabuf& target, std::span<const Layer> layers,
                                std::optional<ArrowAt> arrow) {
    std::vector<Picture> pictures;
    // One extra slot is kept for the cursor arrow.
    pictures.reserve(layers.size() + 1);
    for (const Layer& layer : layers) {
        if (!layer.content) continue;
        std::variant<MemoryImage, const Dmabuf*> image;
        if (const auto* pixels = std::get_if<Pixels>(layer.content.get())) {
            // Shm pixels keep their own stride, and has_alpha decides between ARGB and XRGB, so an
            // opaque buffer's unused byte is never read as alpha.
            image = MemoryImage{pixels->bytes, pixels->stride, pixels->width, pixels->height,
                                    pixels->has_alpha ? fourcc::argb8888 : fourcc::xrgb8888};
        } else {
            const Texture& texture = std::get<Texture>(*layer.content);
            if (!texture) continue;
            image = texture.get();
        }
        const Picture drawing{.image = image,
                              .source = {double(layer.source.x), double(layer.source.y), double(layer.source.width),
                                         double(layer.source.height)},
                              .destination = layer.destination,
                              .transform = drawn_transform(layer.transform)};
        pictures.push_back(drawing);
    }
    if (arrow) {
        const cursor::Arrow& image = arrow->arrow;
        // The arrow's pixels are packed ARGB with no padding, so its stride is width * 4. It is
        // drawn whole, at its own size, at the requested position.
        pictures.push_back(Picture{
            .image = MemoryImage{image.pixels, std::uint32_t(image.width) * 4, std::uint32_t(image.width),
                                     std::uint32_t(image.height), fourcc::argb8888},
            .source = {0, 0, double(image.width), double(image.height)},
            .destination = {arrow->x, arrow->y, image.width, image.height},
            .transform = 0});
    }
    auto drawn = renderer.draw(target, pictures, true);
    if (!drawn) {
        // An interrupted wait is reported separately from other renderer failures, without the
        // renderer's cause text.
        if (drawn.error().kind == CopyError::Kind::Interrupted) return fail(FillError{FillError::Kind::Interrupted, {}, 0});
        return fail(FillError{FillError::Kind::Draw, drawn.error().cause, 0});
    }
    return std::move(drawn).value();
}

// Swaps codes 1 and 3, and swaps 5 and 7. Every other code, 0, 2, 4, 6 included, passes through
// unchanged. For example, 1 becomes 3 and 6 stays 6.
std::uint8_t drawn_transform(std::uint8_t transform) {
    switch (transform) {
        case 1:
            return 3;
        case 3:
            return 1;
        case 5:
            return 7;
        case 7:
            return 5;
        default:
            return transform;
    }
}

}  // namespace velmora::compositor::casting::gpu

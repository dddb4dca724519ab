#pragma once
// The headless renderer: an EGL display and GLES context on the machine's first hardware EGL
// device (else a software one), with no window of its own, that draws clients' shared-memory
// frames into GPU buffers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/engine/shm_upload.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

class HeadlessRenderer : public Renderer {
public:
    // The device number of the render node, for the dmabuf feedback's main device.
    virtual std::optional<std::uint64_t> main_device() const = 0;
    // A window's cached texture as ARGB8888 rows of width × 4 bytes, top row first.
    virtual Result<std::vector<std::uint8_t>, std::string> texture_pixels(const CachedTexture& cached) = 0;
};

// What the dmabuf global offers clients: the renderer's importable formats of the codes
// clients' windows are drawn in.
std::vector<wayland::DmabufFormat> offered_dmabuf_formats(const Renderer& renderer);

// What the renderer sits on, known before the slow part of its set-up.
struct RendererDevice {
    std::optional<std::filesystem::path> node;  // none for a software rasterizer
    std::optional<std::uint64_t> main_device;
};
using DeviceFound = std::function<void(const RendererDevice&)>;

// The renderer is current on no thread when it is handed out: each call makes it current on
// the calling one, so it may be made on one thread and used (by one at a time) on another.
Result<std::unique_ptr<HeadlessRenderer>, ImportError> headless_renderer();
// The same, telling `found` the device as soon as it is chosen.
Result<std::unique_ptr<HeadlessRenderer>, ImportError> headless_renderer(const DeviceFound& found);

}  // namespace velmora::compositor

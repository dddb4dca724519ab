#include "velmora/compositor/casting/gpu.hpp"

#include <cstdio>

namespace velmora::compositor::casting::gpu {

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

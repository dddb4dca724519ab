// The part of libgbm's C interface the compositor loads, with buffers in memfds: one linear
// plane of width × 4 bytes a row. The device refuses formats outside the 32-bit ones it knows,
// and FAKE_GBM_PLANES in the environment makes buffers report that many planes.
// FAKE_GBM_ALLOCATIONS, read when a device is made, is how many buffers that device makes
// before it refuses, as a GPU out of memory would.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

struct Device {
    int fd;
    long left;  // buffers it still makes; negative: no end
};

long allocations() {
    const char* limit = std::getenv("FAKE_GBM_ALLOCATIONS");
    return limit ? std::atol(limit) : -1;
}

struct Bo {
    int memfd;
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t modifier;
    int planes;
};

bool known(std::uint32_t format) {
    const auto code = [](char a, char b, char c, char d) {
        return std::uint32_t(a) | std::uint32_t(b) << 8 | std::uint32_t(c) << 16 | std::uint32_t(d) << 24;
    };
    return format == code('A', 'R', '2', '4') || format == code('X', 'R', '2', '4') ||
           format == code('A', 'B', '2', '4') || format == code('X', 'B', '2', '4');
}

Bo* create(void* device, std::uint32_t width, std::uint32_t height, std::uint32_t format, std::uint64_t modifier) {
    if (!known(format) || width == 0 || height == 0) return nullptr;
    long& left = static_cast<Device*>(device)->left;
    if (left == 0) return nullptr;
    if (left > 0) --left;
    const int memfd = ::memfd_create("fake-gbm-bo", MFD_CLOEXEC);
    if (memfd < 0) return nullptr;
    if (::ftruncate(memfd, off_t(width) * 4 * height) != 0) {
        ::close(memfd);
        return nullptr;
    }
    const char* planes = std::getenv("FAKE_GBM_PLANES");
    return new (std::nothrow) Bo{memfd, width, height, modifier, planes ? std::atoi(planes) : 1};
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* gbm_create_device(int fd) {
    return new (std::nothrow) Device{fd, allocations()};
}
__attribute__((visibility("default"))) void gbm_device_destroy(void* device) { delete static_cast<Device*>(device); }

__attribute__((visibility("default"))) void* gbm_bo_create(void* device, std::uint32_t width, std::uint32_t height,
                                                           std::uint32_t format, std::uint32_t) {
    return create(device, width, height, format, 0x00ffffffffffffffull);  // the implicit modifier
}

__attribute__((visibility("default"))) void* gbm_bo_create_with_modifiers2(void* device, std::uint32_t width,
                                                                           std::uint32_t height, std::uint32_t format,
                                                                           const std::uint64_t* modifiers,
                                                                           std::uint32_t count, std::uint32_t) {
    if (count == 0) return nullptr;
    return create(device, width, height, format, modifiers[0]);
}

__attribute__((visibility("default"))) void gbm_bo_destroy(void* bo) {
    auto* buffer = static_cast<Bo*>(bo);
    ::close(buffer->memfd);
    delete buffer;
}

__attribute__((visibility("default"))) int gbm_bo_get_plane_count(void* bo) { return static_cast<Bo*>(bo)->planes; }
__attribute__((visibility("default"))) std::uint64_t gbm_bo_get_modifier(void* bo) {
    return static_cast<Bo*>(bo)->modifier;
}
__attribute__((visibility("default"))) int gbm_bo_get_fd_for_plane(void* bo, int) {
    return ::fcntl(static_cast<Bo*>(bo)->memfd, F_DUPFD_CLOEXEC, 3);
}
__attribute__((visibility("default"))) std::uint32_t gbm_bo_get_offset(void*, int) { return 0; }
__attribute__((visibility("default"))) std::uint32_t gbm_bo_get_stride_for_plane(void* bo, int) {
    return static_cast<Bo*>(bo)->width * 4;
}
}

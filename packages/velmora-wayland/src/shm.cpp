// Shared-memory buffers: wl_shm at version 2, newer than libwayland's own, through our
// copy of the interface. It offers only the two formats every compositor must accept.
// A pool maps the client's file; buffers keep their pool mapped while they live.
#include "wl-shm-v2-server-protocol.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "resource.hpp"
#include "shm_access.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/wayland/buffer.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

using Pool = ShmBuffer::Pool;

const struct wl_buffer_interface buffer_implementation = {
    .destroy = detail::destroy_request,
};

void create_buffer(wl_client* client, wl_resource* pool_resource, uint32_t id, int32_t offset, int32_t width,
                   int32_t height, int32_t stride, uint32_t format) {
    const auto& pool = *static_cast<std::shared_ptr<Pool>*>(wl_resource_get_user_data(pool_resource));
    if (format != VELMORA_WL_SHM_FORMAT_ARGB8888 && format != VELMORA_WL_SHM_FORMAT_XRGB8888) {
        wl_resource_post_error(pool_resource, VELMORA_WL_SHM_ERROR_INVALID_FORMAT, "invalid format 0x%x", format);
        return;
    }
    int64_t end = static_cast<int64_t>(offset) + static_cast<int64_t>(stride) * height;
    if (offset < 0 || width <= 0 || height <= 0 || stride / 4 < width || end > static_cast<int64_t>(pool->size)) {
        wl_resource_post_error(pool_resource, VELMORA_WL_SHM_ERROR_INVALID_STRIDE,
                               "invalid width, height or stride (%dx%d, %d)", width, height, stride);
        return;
    }
    if (!within_the_largest_buffer(width, height, static_cast<int64_t>(stride) * height)) {
        wl_resource_post_error(pool_resource, VELMORA_WL_SHM_ERROR_INVALID_STRIDE,
                               "a %dx%d buffer is larger than the desktop takes (%d on a side, %lld bytes)", width,
                               height, largest_buffer_side, static_cast<long long>(largest_buffer_bytes));
        return;
    }
    wl_resource* resource = detail::make_resource(client, wl_buffer_interface, 1, id);
    if (resource == nullptr) return;
    detail::implement(resource, &buffer_implementation,
                      std::make_unique<ShmBuffer>(resource, pool, offset, Size{width, height}, stride, format));
}

void resize_pool(wl_client*, wl_resource* pool_resource, int32_t size) {
    auto& pool = **static_cast<std::shared_ptr<Pool>*>(wl_resource_get_user_data(pool_resource));
    if (size < 0 || static_cast<size_t>(size) < pool.size) {
        wl_resource_post_error(pool_resource, VELMORA_WL_SHM_ERROR_INVALID_STRIDE, "shrinking pool invalid");
        return;
    }
    if (auto grown = pool.grow(static_cast<size_t>(size)); !grown) {
        wl_resource_post_error(pool_resource, VELMORA_WL_SHM_ERROR_INVALID_FD, "failed mremap: %s",
                               grown.error().text().c_str());
    }
}

const struct velmora_wl_shm_pool_interface pool_implementation = {
    .create_buffer = create_buffer,
    .destroy = detail::destroy_request,
    .resize = resize_pool,
};

void create_pool(wl_client* client, wl_resource* shm, uint32_t id, int32_t fd, int32_t size) {
    if (size <= 0) {
        detail::close_received(fd);
        wl_resource_post_error(shm, VELMORA_WL_SHM_ERROR_INVALID_STRIDE, "invalid size (%d)", size);
        return;
    }
    auto mapped = Pool::map(fd, static_cast<size_t>(size));
    detail::close_received(fd);
    if (!mapped) {
        wl_resource_post_error(shm, VELMORA_WL_SHM_ERROR_INVALID_FD, "failed mmap fd %d: %s", fd,
                               mapped.error().text().c_str());
        return;
    }
    wl_resource* resource =
        detail::make_resource(client, velmora_wl_shm_pool_interface, wl_resource_get_version(shm), id);
    if (resource == nullptr) return;
    detail::implement(resource, &pool_implementation,
                      std::make_unique<std::shared_ptr<Pool>>(std::move(mapped).value()));
}

const struct velmora_wl_shm_interface shm_implementation = {
    .create_pool = create_pool,
    .release = detail::destroy_request,
};

}  // namespace

ShmBuffer::ShmBuffer(wl_resource* resource, std::shared_ptr<Pool> pool, int32_t offset, Size size, int32_t stride,
                     uint32_t format)
    : Buffer(resource), pool_(std::move(pool)), offset_(offset), size_(size), stride_(stride), format_(format) {}

ShmBuffer::~ShmBuffer() = default;

bool ShmBuffer::read(const std::function<void(std::span<const std::byte>)>& read) const {
    size_t length = static_cast<size_t>(stride_) * static_cast<size_t>(size_.height);
    return pool_->read(static_cast<size_t>(offset_), length, read);
}

Result<Unit, std::string> ShmBuffer::write(const std::function<void(std::span<std::byte>)>& write) const {
    if (!pool_->writable) return fail(std::string("the client's buffer is read-only"));
    const size_t length = static_cast<size_t>(stride_) * static_cast<size_t>(size_.height);
    if (pool_->broken != 0 || !pool_->write(static_cast<size_t>(offset_), length, write)) {
        wl_resource_post_error(resource(), VELMORA_WL_SHM_ERROR_INVALID_FD,
                               "the buffer's memory is gone: its file was shrunk");
        return fail(std::string("the client's buffer cannot be accessed"));
    }
    return Unit{};
}

Global shm_global(Display& display) {
    return Global(display, velmora_wl_shm_interface, 2, Visibility::everyone,
                  [](wl_client* client, uint32_t version, uint32_t id) {
                      wl_resource* resource = detail::make_resource(client, velmora_wl_shm_interface, version, id);
                      if (resource == nullptr) return;
                      wl_resource_set_implementation(resource, &shm_implementation, nullptr, nullptr);
                      velmora_wl_shm_send_format(resource, VELMORA_WL_SHM_FORMAT_ARGB8888);
                      velmora_wl_shm_send_format(resource, VELMORA_WL_SHM_FORMAT_XRGB8888);
                  });
}

}  // namespace velmora::wayland

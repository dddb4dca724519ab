#pragma once
// What the tests' own Wayland clients share: reading and binding globals, answering pings,
// shared-memory buffers and making a surface a toplevel.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "velmora/testing/held_proxies.hpp"
#include "xdg-shell-client-protocol.h"

namespace client_common {

// Whether a global of `interface` is one of `wanted`.
inline bool is(const char* interface, const wl_interface& wanted) { return std::strcmp(interface, wanted.name) == 0; }

template <class T>
T* bind(wl_registry* registry, uint32_t name, const wl_interface& interface, uint32_t version) {
    return static_cast<T*>(wl_registry_bind(registry, name, &interface, version));
}

inline void global_remove(void*, wl_registry*, uint32_t) {}

// Proxies the client holds until it leaves; `disconnect` frees them, newest first.
inline velmora::testing::HeldProxies& held_proxies() {
    static velmora::testing::HeldProxies proxies;
    return proxies;
}

template <class T>
T* held(T* proxy) {
    return held_proxies().adopt(proxy);
}

// Destroys a held proxy before the client leaves, as when its last event came.
template <class T>
void let_go(T* proxy) {
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(held_proxies().forget(proxy)));
}

inline void disconnect(wl_display* display) {
    held_proxies().destroy_all();
    wl_display_disconnect(display);
}

// Hands every global to `listener` with `data` and waits until all were announced.
inline void read_globals(wl_display* display, const wl_registry_listener* listener, void* data) {
    wl_registry* registry = held(wl_display_get_registry(display));
    wl_registry_add_listener(registry, listener, data);
    wl_display_roundtrip(display);
}

inline void pong(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
inline const xdg_wm_base_listener pong_listener = {pong};

// An XRGB8888 buffer of this size with every byte `fill` (left as zeros when `fill` is
// negative), its memory gone once the compositor has it; none without shared memory.
inline wl_buffer* shm_buffer(wl_shm* shm, int32_t width, int32_t height, int fill = -1) {
    const int32_t stride = width * 4;
    const int32_t size = stride * height;
    const int fd = memfd_create("velmora-test-client", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, size) != 0) {
        close(fd);
        return nullptr;
    }
    if (fill >= 0) {
        void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (pixels == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        std::memset(pixels, fill, size);
        munmap(pixels, size);
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

struct Toplevel {
    xdg_surface* role = nullptr;
    xdg_toplevel* toplevel = nullptr;
};

// Gives the surface the toplevel role, with these listeners where given.
inline Toplevel as_toplevel(xdg_wm_base* base, wl_surface* surface, const xdg_surface_listener* on_surface,
                            const xdg_toplevel_listener* on_toplevel, void* data) {
    Toplevel made;
    made.role = xdg_wm_base_get_xdg_surface(base, surface);
    if (on_surface != nullptr) xdg_surface_add_listener(made.role, on_surface, data);
    made.toplevel = xdg_surface_get_toplevel(made.role);
    if (on_toplevel != nullptr) xdg_toplevel_add_listener(made.toplevel, on_toplevel, data);
    return made;
}

}  // namespace client_common

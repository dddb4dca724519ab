#pragma once
// The memory of one wl_shm pool, and reading it safely: a client may shrink the file under
// the mapping, and touching pages past its end raises SIGBUS.
#include <csignal>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/wayland/buffer.hpp"

namespace velmora::wayland {

struct ShmBuffer::Pool {
    // Maps `size` bytes of the client's file, writable unless the client gave it read-only;
    // the descriptor stays the caller's.
    static Result<std::shared_ptr<Pool>, SysError> map(int fd, size_t size);

    Pool(std::byte* data, size_t size, bool writable) : data(data), size(size), writable(writable) {}
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool();

    Result<Unit, SysError> grow(size_t new_size);
    // Hands `read` the bytes at [offset, offset + length), which the caller checked to lie
    // in the pool. False when the file turned out shorter than the pool, now or before.
    bool read(size_t offset, size_t length, const std::function<void(std::span<const std::byte>)>& read);
    // The same for writing; only for a writable pool.
    bool write(size_t offset, size_t length, const std::function<void(std::span<std::byte>)>& write);

    std::byte* data;
    size_t size;
    bool writable;
    // Set by the SIGBUS handler; the mapping is then zero pages.
    volatile std::sig_atomic_t broken = 0;
};

}  // namespace velmora::wayland

#include "shm_access.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <mutex>

#include "velmora/invariant.hpp"

namespace velmora::wayland {

namespace {

using Pool = ShmBuffer::Pool;

thread_local Pool* touching = nullptr;
struct sigaction previous_action {};

void on_sigbus(int, siginfo_t* info, void*) {
    Pool* pool = touching;
    auto* at = static_cast<std::byte*>(info->si_addr);
    if (pool != nullptr && at >= pool->data && at < pool->data + pool->size) {
        pool->broken = 1;
        // Zero pages over the whole pool let the reader or writer finish on harmless memory.
        const int protection = pool->writable ? PROT_READ | PROT_WRITE : PROT_READ;
        if (mmap(pool->data, pool->size, protection, MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0) != MAP_FAILED)
            return;
    }
    // Not a pool access: the faulting access runs again under the handling from before ours.
    sigaction(SIGBUS, &previous_action, nullptr);
}

void guard_pool_accesses() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = on_sigbus;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previous_action);
    });
}

}  // namespace

Result<std::shared_ptr<Pool>, SysError> Pool::map(int fd, size_t size) {
    // Screen copies write into pools; a client may still share a read-only or write-sealed
    // file for its own buffers.
    bool writable = true;
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED && (errno == EACCES || errno == EPERM)) {
        writable = false;
        data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    }
    if (data == MAP_FAILED) return fail(SysError::last());
    return std::make_shared<Pool>(static_cast<std::byte*>(data), size, writable);
}

Pool::~Pool() { munmap(data, size); }

Result<Unit, SysError> Pool::grow(size_t new_size) {
    void* moved = mremap(data, size, new_size, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return fail(SysError::last());
    data = static_cast<std::byte*>(moved);
    size = new_size;
    return Unit{};
}

namespace {

// Runs `access` with the handler watching this pool; false when the file fell short of it.
template <class Access>
bool guarded(Pool& pool, const Access& access) {
    guard_pool_accesses();
    touching = &pool;
    access();
    touching = nullptr;
    return pool.broken == 0;
}

}  // namespace

bool Pool::read(size_t offset, size_t length, const std::function<void(std::span<const std::byte>)>& read) {
    return guarded(*this, [&] { read(std::span<const std::byte>(data + offset, length)); });
}

bool Pool::write(size_t offset, size_t length, const std::function<void(std::span<std::byte>)>& write) {
    check(writable, "only a writable pool is written");
    return guarded(*this, [&] { write(std::span<std::byte>(data + offset, length)); });
}

}  // namespace velmora::wayland

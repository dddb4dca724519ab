/*
 * Creates an anonymous shared-memory region of a given length and keeps it mapped read-write
 * together with its descriptor. Mapping owns both the mapped address and the memfd. Moving a
 * Mapping transfers both and leaves the source with a null address, so only the owner that still
 * holds the address unmaps it.
 */
#include "velmora/compositor/casting/memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

namespace velmora::compositor::casting::memory {

Result<Mapping, SysError> Mapping::create(const char* name, std::size_t length) {
    // MFD_CLOEXEC keeps the descriptor from leaking into child processes.
    OwnedFd memfd(::memfd_create(name, MFD_CLOEXEC));
    if (!memfd.valid()) return fail(SysError::last());
    // ftruncate takes an off_t, so a length beyond its range is refused with EINVAL rather than
    // being truncated.
    if (length > std::size_t(std::numeric_limits<off_t>::max())) return fail(SysError(EINVAL));
    {
        // Sized through a duplicate, so that the mapping's own descriptor is only ever mapped.
        OwnedFd sizing(::fcntl(memfd.get(), F_DUPFD_CLOEXEC, 3));
        if (!sizing.valid()) return fail(SysError::last());
        int sized;
        // ftruncate is retried for as long as a signal interrupts it. Any other error fails
        // creation.
        do sized = ::ftruncate(sizing.get(), off_t(length));
        while (sized != 0 && errno == EINTR);
        if (sized != 0) return fail(SysError::last());
    }
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, memfd.get(), 0);
    if (address == MAP_FAILED) return fail(SysError::last());
    check(address != nullptr, "mmap does not return null on success");
    return Mapping(static_cast<std::uint8_t*>(address), length, std::move(memfd));
}

Mapping::Mapping(std::uint8_t* address, std::size_t length, OwnedFd fd)
    : address_(address), length_(length), fd_(std::move(fd)) {}

Mapping::Mapping(Mapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0)),
      fd_(std::move(other.fd_)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        // The mapping already held is unmapped before the other's is taken, so assignment does not
        // leak it.
        if (address_) ::munmap(address_, length_);
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
        fd_ = std::move(other.fd_);
    }
    return *this;
}

Mapping::~Mapping() {
    if (address_) ::munmap(address_, length_);
}

}  // namespace velmora::compositor::casting::memory

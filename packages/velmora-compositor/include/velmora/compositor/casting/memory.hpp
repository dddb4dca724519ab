#pragma once
// A shared read-write mapping of a close-on-exec memfd: the memory of a shared-memory cast
// buffer, written by the loop and queued by the PipeWire thread.
#include <cstddef>
#include <cstdint>
#include <span>

#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor::casting::memory {

class Mapping {
public:
    static Result<Mapping, SysError> create(const char* name, std::size_t length);
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();

    std::span<std::uint8_t> bytes() const { return {address_, length_}; }
    int fd() const { return fd_.get(); }

private:
    Mapping(std::uint8_t* address, std::size_t length, OwnedFd fd);
    std::uint8_t* address_ = nullptr;
    std::size_t length_ = 0;
    OwnedFd fd_;
};

}  // namespace velmora::compositor::casting::memory

#pragma once
// Memory frames: a window's frame copied into a memfd mapping for an engine that composites
// on the CPU.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "velmora/compositor/engine/engine_buffers.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor {

// A shared read-write mapping of a new memfd; unmapped and closed when it goes.
class Mapping {
public:
    static Result<std::unique_ptr<Mapping>, SysError> create(const std::string& name, std::size_t length);
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();

    std::uint8_t* address() const { return address_; }
    std::size_t length() const { return length_; }
    int fd() const { return fd_.get(); }

    // The memory frame's layout: rows of width × 4 bytes.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fourcc = 0;
    std::uint32_t stride() const { return width * 4; }

private:
    Mapping(std::uint8_t* address, std::size_t length, OwnedFd fd)
        : address_(address), length_(length), fd_(std::move(fd)) {}
    std::uint8_t* address_;
    std::size_t length_;
    OwnedFd fd_;
};

struct MemoryError {
    enum class Kind { Format, NoMemory, ShortPool };
    Kind kind;
    std::uint32_t fourcc = 0;
    std::string error;
    std::string message() const;
};

// Whether the memory copy takes the fourcc.
bool memory_takes(std::uint32_t fourcc);

// How the client's rows lie in its pool.
struct PoolRows {
    std::int32_t offset = 0;
    std::int32_t stride = 0;
    std::uint32_t row_bytes = 0;
};

// Copies the rows of the pool into the destination, row by row; false when they do not lie
// inside the pool (a stride shorter than a row, or a last row ending outside it).
bool copy_rows(std::span<const std::uint8_t> pool, const PoolRows& rows, std::uint8_t* destination,
               std::size_t destination_length);

// Copies the client's frame into the mapping: ShortPool when its rows do not lie in its
// pool; Unreadable (as NoMemory is never) is told by the caller when the pool faulted.
enum class MemoryCopy { Copied, ShortPool, Faulted };
MemoryCopy copy_to_memory(ClientBuffer& buffer, Mapping& mapping);

}  // namespace velmora::compositor

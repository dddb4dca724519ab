/*
 * Copies shared-memory client buffers into a memfd mapping. Mapping::create makes the memfd, sizes
 * it and maps it shared for reading and writing, and the destructor unmaps it. copy_to_memory
 * reads the client's pool under read_pool and copies it row by row with copy_rows, which checks
 * every bound before copying anything.
 */
#include "velmora/compositor/engine/memory_frames.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velmora/compositor/engine/gbm.hpp"

namespace velmora::compositor {

Result<std::unique_ptr<Mapping>, SysError> Mapping::create(const std::string& name, std::size_t length) {
    OwnedFd fd(::memfd_create(name.c_str(), MFD_CLOEXEC));
    if (!fd.valid()) return fail(SysError::last());
    {
        // Sizing goes through a duplicate descriptor numbered 3 or higher, which closes at the end
        // of this block. The original stays open for the mapping.
        OwnedFd sizing(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
        if (!sizing.valid()) return fail(SysError::last());
        int sized = -1;
        // ftruncate is retried only when a signal interrupted it.
        do {
            sized = ::ftruncate(sizing.get(), static_cast<off_t>(length));
        } while (sized != 0 && errno == EINTR);
        if (sized != 0) return fail(SysError::last());
    }
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (address == MAP_FAILED) return fail(SysError::last());
    return std::unique_ptr<Mapping>(new Mapping(static_cast<std::uint8_t*>(address), length, std::move(fd)));
}

Mapping::~Mapping() { ::munmap(address_, length_); }

std::string MemoryError::message() const {
    switch (kind) {
        case Kind::Format:
            return "the engine cannot show fourcc " + fourcc_text(fourcc) + " in shared memory";
        case Kind::NoMemory:
            return "no shared memory for the frame: " + error;
        case Kind::ShortPool:
            return "the client's pool is shorter than the buffer it describes";
    }
    return {};
}

// Only these four formats are accepted, and copy_to_memory assumes four bytes per pixel.
bool memory_takes(std::uint32_t code) {
    return code == fourcc::argb8888 || code == fourcc::xrgb8888 || code == fourcc::abgr8888 ||
           code == fourcc::xbgr8888;
}

bool copy_rows(std::span<const std::uint8_t> pool, const PoolRows& rows, std::uint8_t* destination,
               std::size_t destination_length) {
    const std::uint64_t row_bytes = rows.row_bytes;
    // A zero row width copies nothing and counts as success.
    if (row_bytes == 0) return true;
    if (rows.offset < 0 || rows.stride < 0) return false;
    const std::uint64_t count = destination_length / row_bytes;
    const auto offset = static_cast<std::uint64_t>(rows.offset);
    const auto stride = static_cast<std::uint64_t>(rows.stride);
    // A row longer than the stride, or a destination too small for one row, is refused. The copy
    // covers whole rows only.
    if (row_bytes > destination_length || row_bytes > stride || count == 0) return false;
    std::uint64_t last = 0;
    std::uint64_t end = 0;
    // The end of the last row must lie inside the pool. A 100-pixel-wide mapping of 40000 bytes
    // has 100 rows of 400 bytes, so with stride 512 and offset 0 the pool needs 99*512+400 = 51088
    // bytes.
    if (__builtin_mul_overflow(count - 1, stride, &last) || __builtin_add_overflow(last, offset, &last) ||
        __builtin_add_overflow(last, row_bytes, &end) || end > pool.size())
        return false;
    for (std::uint64_t row = 0; row < count; ++row)
        std::memcpy(destination + row * row_bytes, pool.data() + offset + row * stride, row_bytes);
    return true;
}

MemoryCopy copy_to_memory(ClientBuffer& buffer, Mapping& mapping) {
    const auto layout = buffer.shm();
    // A buffer that is not shared memory, or whose pool cannot be read, is Faulted. A pool too
    // short for the rows is ShortPool.
    if (!layout) return MemoryCopy::Faulted;
    const PoolRows rows{layout->offset, layout->stride, mapping.width * 4};
    bool fits = false;
    const bool read = buffer.read_pool([&](std::span<const std::uint8_t> pool) {
        fits = copy_rows(pool, rows, mapping.address(), mapping.length());
    });
    if (!read) return MemoryCopy::Faulted;
    return fits ? MemoryCopy::Copied : MemoryCopy::ShortPool;
}

}  // namespace velmora::compositor

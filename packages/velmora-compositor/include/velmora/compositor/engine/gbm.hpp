#pragma once
// The GPU buffer allocator: libgbm loaded at run time on one DRM node, handing out buffers
// as dmabufs. Owned by one thread; never shared.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velmora/compositor/engine/engine_buffers.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

namespace fourcc {
inline constexpr std::uint32_t code(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(a) | (static_cast<std::uint32_t>(b) << 8) |
           (static_cast<std::uint32_t>(c) << 16) | (static_cast<std::uint32_t>(d) << 24);
}
inline constexpr std::uint32_t argb8888 = code('A', 'R', '2', '4');
inline constexpr std::uint32_t xrgb8888 = code('X', 'R', '2', '4');
inline constexpr std::uint32_t abgr8888 = code('A', 'B', '2', '4');
inline constexpr std::uint32_t xbgr8888 = code('X', 'B', '2', '4');
}  // namespace fourcc

// "0x34325241": the code in lower-case hexadecimal, zero-padded to ten characters.
std::string fourcc_text(std::uint32_t fourcc);
// Whether the fourcc is one of the DRM formats this compositor knows by name.
bool known_fourcc(std::uint32_t fourcc);

// The size and DRM fourcc of a buffer to allocate.
struct BufferShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fourcc = 0;
    bool operator==(const BufferShape&) const = default;
};

struct NoGbm {
    enum class Kind { Unloadable, MissingSymbol, NodeUnopenable, NoBackend };
    Kind kind;
    std::string library;  // or the node's path for the last two
    std::string error;
    std::string symbol;
    std::string message() const;
};

struct AllocationError {
    enum class Kind { Refused, NotExported };
    Kind kind;
    BufferShape shape;
    std::string message() const;
};

class Gbm {
public:
    static constexpr const char* library_name = "libgbm.so.1";

    // Loads libgbm.so.1 and opens a device on the node.
    static Result<Gbm, NoGbm> open(const std::filesystem::path& node);
    // The same with the library named by the caller.
    static Result<Gbm, NoGbm> open_library(const std::string& library, const std::filesystem::path& node);

    Gbm(Gbm&& other) noexcept;
    Gbm& operator=(Gbm&& other) noexcept;
    ~Gbm();

    // A buffer for rendering; an empty modifier list lets the driver choose.
    Result<DmabufRef, AllocationError> allocate(const BufferShape& shape, const std::vector<std::uint64_t>& modifiers);

private:
    struct Functions;
    Gbm(void* library, std::unique_ptr<Functions> functions, void* device, OwnedFd fd);
    // Destroys the device, then unloads the library, then closes the node.
    void release();

    void* library_ = nullptr;
    std::unique_ptr<Functions> functions_;
    void* device_ = nullptr;
    OwnedFd fd_;
};

}  // namespace velmora::compositor

/*
 * Loads libgbm at run time, opens a render node with it and allocates buffers that are exported as
 * dmabufs. open_library resolves ten entry points into a Functions table and fails with a NoGbm
 * naming the first one missing; it then opens the node and creates a device. A Gbm owns the
 * library handle, the table, the device and the node descriptor together. release tears them down
 * device first, then the library, then the descriptor, and a move leaves the source empty.
 * allocate creates a buffer object with or without a modifier list, copies out up to four plane
 * descriptors and destroys the buffer object on every path.
 */
#include "velmora/compositor/engine/gbm.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "velmora/invariant.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor {

namespace {

// GBM_BO_USE_RENDERING: no scan-out, no linear, no writes.
constexpr std::uint32_t use_rendering = 1u << 2;

// These are the formats that allocate will export. Any other fourcc fails as NotExported, even
// after the buffer object has been created, and known_fourcc searches this list linearly.
constexpr std::array known_formats{
    fourcc::argb8888,
    fourcc::xrgb8888,
    fourcc::abgr8888,
    fourcc::xbgr8888,
    fourcc::code('R', 'A', '2', '4'),
    fourcc::code('R', 'X', '2', '4'),
    fourcc::code('B', 'A', '2', '4'),
    fourcc::code('B', 'X', '2', '4'),
    fourcc::code('R', 'G', '1', '6'),
    fourcc::code('B', 'G', '1', '6'),
    fourcc::code('R', 'G', '2', '4'),
    fourcc::code('B', 'G', '2', '4'),
    fourcc::code('A', 'R', '3', '0'),
    fourcc::code('X', 'R', '3', '0'),
    fourcc::code('A', 'B', '3', '0'),
    fourcc::code('X', 'B', '3', '0'),
    fourcc::code('A', 'B', '4', 'H'),
    fourcc::code('X', 'B', '4', 'H'),
    fourcc::code('A', 'R', '1', '2'),
    fourcc::code('X', 'R', '1', '2'),
    fourcc::code('A', 'R', '1', '5'),
    fourcc::code('X', 'R', '1', '5'),
    fourcc::code('N', 'V', '1', '2'),
};

// dlerror returns null when no error is pending, and that becomes an empty string here.
std::string loader_error() {
    const char* text = ::dlerror();
    return text == nullptr ? std::string() : std::string(text);
}

}  // namespace

std::string fourcc_text(std::uint32_t fourcc) {
    char text[16];
    // Prints the code as a zero-padded hexadecimal number with a 0x prefix; for example, 1 becomes
    // 0x00000001.
    std::snprintf(text, sizeof text, "%#010x", fourcc);
    return text;
}

bool known_fourcc(std::uint32_t fourcc) {
    return std::find(known_formats.begin(), known_formats.end(), fourcc) != known_formats.end();
}

std::string NoGbm::message() const {
    switch (kind) {
        case Kind::Unloadable:
            return library + " is not loadable, so shm clients cannot be shown: " + error;
        case Kind::MissingSymbol:
            return library + " has no " + symbol + ": it is not libgbm, or one too old to allocate with modifiers";
        case Kind::NodeUnopenable:
            return "cannot open the render node " + library + ": " + error;
        case Kind::NoBackend:
            return "libgbm has no backend for " + library + ": it is not a GPU this libgbm knows";
    }
    // Reached only for a kind value outside the enumerators, and gives an empty message.
    return {};
}

std::string AllocationError::message() const {
    if (kind == Kind::NotExported) return "libgbm allocated a buffer and would not export it as a dmabuf";
    return "libgbm would not allocate a " + std::to_string(shape.width) + "x" + std::to_string(shape.height) +
           " buffer of fourcc " + fourcc_text(shape.fourcc);
}

// Entry points resolved from the loaded library by dlsym. Every slot is filled before a Gbm is
// built from the table.
struct Gbm::Functions {
    void* (*create_device)(int);
    void (*device_destroy)(void*);
    void* (*bo_create)(void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
    void* (*bo_create_with_modifiers2)(void*, std::uint32_t, std::uint32_t, std::uint32_t, const std::uint64_t*,
                                       std::uint32_t, std::uint32_t);
    void (*bo_destroy)(void*);
    int (*bo_get_plane_count)(void*);
    std::uint64_t (*bo_get_modifier)(void*);
    int (*bo_get_fd_for_plane)(void*, int);
    std::uint32_t (*bo_get_offset)(void*, int);
    std::uint32_t (*bo_get_stride_for_plane)(void*, int);
};

Gbm::Gbm(void* library, std::unique_ptr<Functions> functions, void* device, OwnedFd fd)
    : library_(library), functions_(std::move(functions)), device_(device), fd_(std::move(fd)) {}

// The source's pointers are nulled, so its destructor's release does nothing. release dereferences
// functions_ only when device_ is non-null.
Gbm::Gbm(Gbm&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      functions_(std::move(other.functions_)),
      device_(std::exchange(other.device_, nullptr)),
      fd_(std::move(other.fd_)) {}

Gbm& Gbm::operator=(Gbm&& other) noexcept {
    if (this != &other) {
        // Frees whatever this object held before taking over the other's resources.
        release();
        library_ = std::exchange(other.library_, nullptr);
        functions_ = std::move(other.functions_);
        device_ = std::exchange(other.device_, nullptr);
        fd_ = std::move(other.fd_);
    }
    return *this;
}

Gbm::~Gbm() { release(); }

void Gbm::release() {
    // The device is destroyed before the library is closed, because device_destroy is a function
    // pointer into that library.
    if (device_ != nullptr) functions_->device_destroy(std::exchange(device_, nullptr));
    if (library_ != nullptr) ::dlclose(std::exchange(library_, nullptr));
    fd_ = OwnedFd();  // the node's descriptor closes last
}

Result<Gbm, NoGbm> Gbm::open(const std::filesystem::path& node) { return open_library(library_name, node); }

// Clears any stale loader error first, so loader_error reports only what this call caused.
Result<Gbm, NoGbm> Gbm::open_library(const std::string& library, const std::filesystem::path& node) {
    ::dlerror();
    // Kept mapped for the process's life, like the EGL stack it shares drivers with.
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_NODELETE);
    if (handle == nullptr) return fail(NoGbm{NoGbm::Kind::Unloadable, library_name, loader_error(), {}});
    auto functions = std::make_unique<Functions>();
    // Fills slot with the symbol's address, cast to the slot's own function-pointer type, and
    // reports whether the symbol was found.
    const auto resolve = [&](const char* name, auto& slot) {
        check(std::string(name).find('\0') == std::string::npos, "symbol names have no NUL");
        ::dlerror();
        void* address = ::dlsym(handle, name);
        if (address == nullptr) return false;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
        return true;
    };
    const char* missing = nullptr;
    const auto need = [&](const char* name, auto& slot) {
        // Only the first missing name is recorded. After that, the later symbols are not looked up
        // at all.
        if (missing == nullptr && !resolve(name, slot)) missing = name;
    };
    need("gbm_create_device", functions->create_device);
    need("gbm_device_destroy", functions->device_destroy);
    need("gbm_bo_create", functions->bo_create);
    need("gbm_bo_create_with_modifiers2", functions->bo_create_with_modifiers2);
    need("gbm_bo_destroy", functions->bo_destroy);
    need("gbm_bo_get_plane_count", functions->bo_get_plane_count);
    need("gbm_bo_get_modifier", functions->bo_get_modifier);
    need("gbm_bo_get_fd_for_plane", functions->bo_get_fd_for_plane);
    need("gbm_bo_get_offset", functions->bo_get_offset);
    need("gbm_bo_get_stride_for_plane", functions->bo_get_stride_for_plane);
    if (missing != nullptr) {
        // The loader text is captured before dlclose, which could replace it.
        NoGbm error{NoGbm::Kind::MissingSymbol, library_name, loader_error(), missing};
        ::dlclose(handle);
        return fail(std::move(error));
    }
    OwnedFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        // The errno text is read before dlclose so the close cannot overwrite it. In this error
        // the node path takes the place of the library name.
        NoGbm error{NoGbm::Kind::NodeUnopenable, node.string(), SysError::last().text(), {}};
        ::dlclose(handle);
        return fail(std::move(error));
    }
    void* device = functions->create_device(fd.get());
    if (device == nullptr) {
        ::dlclose(handle);
        // The node descriptor in fd closes when this returns, and the library handle was closed
        // just above.
        return fail(NoGbm{NoGbm::Kind::NoBackend, node.string(), {}, {}});
    }
    // On success the handle, table, device and descriptor move into the Gbm, which from then on
    // closes them.
    return Gbm(handle, std::move(functions), device, std::move(fd));
}

Result<DmabufRef, AllocationError> Gbm::allocate(const BufferShape& shape,
                                                 const std::vector<std::uint64_t>& modifiers) {
    // An empty modifier list uses plain creation and leaves the layout to libgbm. Otherwise the
    // list and its length are passed as given.
    void* bo = modifiers.empty()
                   ? functions_->bo_create(device_, shape.width, shape.height, shape.fourcc, use_rendering)
                   : functions_->bo_create_with_modifiers2(device_, shape.width, shape.height, shape.fourcc,
                                                           modifiers.data(),
                                                           static_cast<std::uint32_t>(modifiers.size()),
                                                           use_rendering);
    if (bo == nullptr) return fail(AllocationError{AllocationError::Kind::Refused, shape});
    // Destroys the buffer object on every return below. The plane descriptors gathered into dmabuf
    // are separate and outlive it.
    struct Destroyed {
        Functions& f;
        void* bo;
        ~Destroyed() { f.bo_destroy(bo); }
    } destroyed{*functions_, bo};
    const AllocationError not_exported{AllocationError::Kind::NotExported, shape};
    if (!known_fourcc(shape.fourcc)) return fail(not_exported);
    auto dmabuf = std::make_shared<Dmabuf>();
    dmabuf->width = shape.width;
    dmabuf->height = shape.height;
    dmabuf->fourcc = shape.fourcc;
    // Modifier and plane fields are read back from the buffer object, so they describe what libgbm
    // chose rather than what was asked for.
    dmabuf->modifier = functions_->bo_get_modifier(bo);
    const int count = functions_->bo_get_plane_count(bo);
    for (int plane = 0; plane < count; ++plane) {
        OwnedFd fd(functions_->bo_get_fd_for_plane(bo, plane));
        if (!fd.valid()) return fail(not_exported);  // the planes gathered close with `dmabuf`
        if (plane >= 4) continue;                    // a fifth plane's fd closes here
        dmabuf->planes.push_back(DmabufPlane{std::move(fd), static_cast<std::uint32_t>(plane),
                                             functions_->bo_get_offset(bo, plane),
                                             functions_->bo_get_stride_for_plane(bo, plane)});
    }
    // A plane count of zero or less leaves no planes and is treated as a failed export.
    if (dmabuf->planes.empty()) return fail(not_exported);
    return DmabufRef(std::move(dmabuf));
}

}  // namespace velmora::compositor

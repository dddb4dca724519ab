#pragma once
// The engine client library, libvelmora_engine.so, as the compositor binds it: the C records
// that cross the interface, the callbacks record handed over when joining, the events the
// callbacks queue, the binding's errors, and the Engine that owns the loaded library, the
// connection and the event queue. Entry points other than the connect call are looked up by
// name at every call; a missing one is an error value that each call site deals with.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/engine/clipboard.hpp"
#include "velmora/host/clipboard.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora_engine.h"

namespace velmora::compositor {

// The records of the C interface: the library's own header, so that every entry point and
// callback has exactly the type the library was built with.
namespace c_abi {

using Handle = ::VelmoraEngineHandle;
using RawDisplay = ::VelmoraEngineRawDisplay;
using RawConnectedDisplay = ::VelmoraEngineRawConnectedDisplay;
using RawPlane = ::VelmoraEngineRawPlane;
using RawCapturedFrame = ::VelmoraEngineRawCapturedFrame;
using RawClipboardItem = ::VelmoraEngineRawClipboardItem;
using ImportDescriptor = ::VelmoraEngineImportDescriptor;
using MemoryFrame = ::VelmoraEngineMemoryFrame;
using DisplayConfiguration = ::VelmoraEngineDisplayConfiguration;
using Pointer = ::VelmoraEnginePointer;
using SpikeResult = ::VelmoraEngineSpikeResult;
using Callbacks = ::VelmoraEngineCallbacks;

}  // namespace c_abi

// The library name, as errors show it.
inline constexpr const char* engine_library = "libvelmora_engine.so";

class EngineError {
public:
    enum class Kind { Library, Symbol, Connect, NoFrameSink, NoCapture, NoBrowserWindowCapture, Path };

    static EngineError library(std::string path, std::string source);
    static EngineError symbol(std::string path, std::string symbol, std::string source);
    static EngineError connect(std::string socket);
    static EngineError no_frame_sink(std::string app_id);
    static EngineError no_capture(std::int64_t display);
    static EngineError no_browser_window_capture(std::string window);
    static EngineError path(std::string nul_error);

    Kind kind() const { return kind_; }
    std::string message() const;

private:
    EngineError(Kind kind, std::vector<std::string> values) : kind_(kind), values_(std::move(values)) {}
    Kind kind_;
    std::vector<std::string> values_;
};

// The NUL error of a text the engine has to be told, as the Path error carries it.
std::string nul_error(const std::string& text);

// A display the engine reports.
struct Display {
    std::string name;
    std::string connector;  // empty when reported without connectors
    std::uint64_t id = 0;
    std::array<std::uint8_t, 8> placement{};
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::array<std::uint8_t, 8> physical{};
    std::int32_t refresh = 0;
    bool operator==(const Display&) const = default;
};

using SharedFd = std::shared_ptr<const OwnedFd>;

struct CapturedPlane {
    SharedFd fd;
    std::uint32_t offset = 0;
    std::uint32_t stride = 0;
};

struct CapturedDmabuf {
    std::vector<CapturedPlane> planes;
    std::uint64_t modifier = 0;
};
struct CapturedMemory {
    SharedFd fd;
    std::uint32_t stride = 0;
};

struct CapturedFrame {
    std::variant<CapturedDmabuf, CapturedMemory> buffer;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fourcc = 0;
    std::array<std::uint8_t, 8> first{};
    std::array<std::uint8_t, 8> second{};
    std::optional<std::array<std::int32_t, 4>> crop;
    // The part that changed since the capture's previous frame (x, y, width, height); none
    // when the sender does not say.
    std::optional<std::array<std::int32_t, 4>> damage;
};

namespace event {
struct Configure {
    std::uint32_t surface = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::optional<double> scale;
    std::optional<std::uint64_t> box;
};
struct Released {
    std::uint32_t surface = 0;
    std::uint64_t buffer = 0;
};
struct Copied {
    Clipboard clipboard = Clipboard::Clipboard;
    host::clipboard::Contents contents;
};
struct Displays {
    std::vector<Display> displays;
};
struct Captured {
    std::uint32_t capture = 0;
    std::uint64_t frame = 0;
    std::variant<CapturedFrame, std::string> captured;  // the frame, or why there is none
};
struct CaptureEnded {
    std::uint32_t capture = 0;
};
struct FrameDone {
    std::uint32_t surface = 0;
    std::uint64_t frame = 0;
};
struct Shown {
    std::uint64_t since_boot_ns = 0;
    std::optional<std::uint64_t> refresh_ns;
    std::int32_t flags = 0;
};
struct Presented {
    std::uint32_t surface = 0;
    std::uint64_t frame = 0;
    std::optional<Shown> shown;  // none: discarded
};
struct Imported {
    std::uint32_t surface = 0;
    std::uint64_t ticket = 0;
    std::optional<std::uint64_t> buffer;
};
struct Disconnected {};
}  // namespace event

using Event = std::variant<event::Configure, event::Released, event::Copied, event::Displays, event::Captured,
                           event::CaptureEnded, event::FrameDone, event::Presented, event::Imported,
                           event::Disconnected>;

// What the callbacks fill; its address is their user data, so it never moves.
struct EventQueue {
    std::vector<Event> events;
    bool borrowed = false;
};

// The callbacks record for a queue; the queue must outlive every call the library makes.
c_abi::Callbacks callbacks_for(EventQueue* queue);

class Engine {
public:
    // Opens the library by this file name (a bare name goes through the dynamic linker's
    // search) and checks the entry points every build has.
    static Result<Engine, EngineError> open(const std::string& file);
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) = delete;
    // Ends the connection, drops the queued events, then closes the library.
    ~Engine();

    // Joins the engine at the broker socket, or says why not.
    Result<Unit, EngineError> join(const std::string& broker_socket);
    // Ends the connection (when there is one) and drops what it queued.
    void leave();

    c_abi::Handle* handle() const { return handle_; }
    const std::string& path() const { return path_; }

    // The entry point, or the Symbol error naming it.
    template <class F>
    Result<F*, EngineError> symbol(const char* name) const {
        auto found = lookup(name);
        if (!found) return fail(std::move(found).error());
        return reinterpret_cast<F*>(found.value());
    }
    bool has(const char* name) const { return lookup(name).ok(); }

    // Every queued event, in order; the queue is left empty.
    std::vector<Event> take_events();
    EventQueue& queue() { return *events_; }

private:
    struct Library {
        void* handle = nullptr;
        Library() = default;
        explicit Library(void* h) : handle(h) {}
        Library(Library&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
        Library& operator=(Library&&) = delete;
        ~Library();
    };
    Engine(Library library, std::string path);
    Result<void*, EngineError> lookup(const char* name) const;

    c_abi::Handle* handle_ = nullptr;
    std::unique_ptr<EventQueue> events_;
    Library library_;
    std::string path_;
};

}  // namespace velmora::compositor

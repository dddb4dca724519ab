/*
 * Loads the engine library with dlopen, joins it through velmora_engine_connect, and turns each C
 * callback it makes into a typed Event appended to an EventQueue. Each callback converts its raw
 * arguments inside converting, which logs and drops any record that breaks the library's
 * guarantees instead of letting an exception cross into C code. The queue's borrowed flag is
 * raised only while a push is under way, and take_events and leave check that it is down before
 * touching the queue. Engine owns the dlopen handle, the connection handle and the queue; the
 * queue sits behind a unique_ptr so the address given to the library as user_data survives moves
 * of the Engine.
 */
#include "velmora/compositor/engine/engine.hpp"

#include <dlfcn.h>
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <exception>
#include <string>
#include <string_view>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* engine_target = "velmora_compositor::engine";

// Reads and clears the loader's pending message, giving an empty string when the loader has none
// to report.
std::string loader_error() {
    const char* text = ::dlerror();
    return text == nullptr ? std::string() : std::string(text);
}

// Invalid sequences become U+FFFD, one for each maximal ill-formed part.
std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        // Each decoded run, valid or not, advances at by its length; a valid run is copied byte
        // for byte and an invalid one adds a single replacement character.
        const utf8::Decoded decoded = utf8::decode(bytes, at);
        if (decoded.valid) {
            out.append(bytes.substr(at, decoded.length));
        } else {
            utf8::append(out, utf8::replacement);
        }
        at += decoded.length;
    }
    return out;
}

// A record that breaks what the library promises is dropped; the library is outside this
// program and must not be able to end it.
struct Broken {
    // The promise the record broke, which is what say_it_broke logs.
    std::string guarantee;
};

void say_it_broke(std::string_view guarantee) {
    log::error(engine_target, "the engine broke its interface, so what it sent is dropped",
               {log::Field::plain("guarantee", guarantee)});
}

// user_data is the EventQueue that callbacks_for handed to the library, and a null one drops the
// event without a word. borrowed is raised only around the push itself, so finding it already
// raised means another push is still under way; the event is dropped rather than touching the
// vector twice.
void push(void* user_data, Event event) {
    if (user_data == nullptr) return;
    auto* queue = static_cast<EventQueue*>(user_data);
    if (queue->borrowed) {
        // A callback ran while the pump held the queue: the library called back outside
        // velmora_engine_dispatch.
        say_it_broke("the engine calls back only inside velmora_engine_dispatch");
        return;
    }
    queue->borrowed = true;
    queue->events.push_back(std::move(event));
    queue->borrowed = false;
}

// Runs one conversion without letting anything unwind into the library.
template <class F>
void converting(void* user_data, F&& convert) {
    // The conversion runs first and its Event is pushed only if it returns, so a throw from any
    // check drops the whole record. A Broken logs the guarantee it names, and any other
    // std::exception logs its what() text.
    try {
        push(user_data, std::forward<F>(convert)());
    } catch (const Broken& broken) {
        say_it_broke(broken.guarantee);
    } catch (const std::exception& e) {
        say_it_broke(e.what());
    }
}

// The library's clipboard number: 0 is the regular clipboard, 1 the primary selection, and any
// other value breaks the record.
Clipboard clipboard_of(std::uint32_t value) {
    if (value == 0) return Clipboard::Clipboard;
    if (value == 1) return Clipboard::Primary;
    throw Broken{"the engine named a clipboard this compositor has no name for: " + std::to_string(value)};
}

// Two 32-bit values as the eight bytes they are, first one first.
std::array<std::uint8_t, 8> bytes_of(std::int32_t first, std::int32_t second) {
    // The bytes come out in host byte order, so first=1 and second=2 on a little-endian machine
    // give 01 00 00 00 02 00 00 00.
    std::array<std::uint8_t, 8> out{};
    std::memcpy(out.data(), &first, 4);
    std::memcpy(out.data() + 4, &second, 4);
    return out;
}

// A null name or a negative width or height rejects the display, and through the throw it also
// rejects the whole list it came in. The connector is left empty here and on_connected_displays
// fills it in.
Display display_of(const c_abi::RawDisplay& raw) {
    if (raw.name == nullptr) throw Broken{"the engine names every display, even if it names it nothing"};
    if (raw.width < 0 || raw.height < 0) throw Broken{"a display's mode is never negative"};
    return Display{.name = lossy(raw.name),
                   .connector = {},
                   .id = raw.id,
                   .placement = bytes_of(raw.x, raw.y),
                   .width = raw.width,
                   .height = raw.height,
                   .physical = bytes_of(raw.physical_width_mm, raw.physical_height_mm),
                   .refresh = raw.refresh_mhz};
}

SharedFd duplicated(int fd) {
    // F_DUPFD_CLOEXEC takes the lowest free descriptor from 3 up, so the copy never lands on
    // standard input, output or error, and it closes across exec. The descriptor passed in is not
    // closed here. On failure errno is left for the caller to read.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return nullptr;
    return std::make_shared<const OwnedFd>(copy);
}

// Two kinds of failure leave this function. A record that breaks the C contract throws Broken and
// drops the whole event. A descriptor that will not duplicate, or a shared memory frame with no
// plane, is returned as a message instead, so the Captured event still reaches the desk carrying
// the error.
std::variant<CapturedFrame, std::string> captured_frame(const c_abi::RawCapturedFrame& raw) {
    CapturedFrame frame;
    // No more than four planes are ever read, whatever the count says: a plane_count of 7 reads
    // planes 0 to 3.
    const std::uint32_t count = std::min<std::uint32_t>(raw.plane_count, 4);
    // A lambda, so that SysError::last is read only at the moment a duplication has just failed.
    const auto not_duplicated = [] { return "a captured frame's fd would not duplicate: " + SysError::last().text(); };
    if (raw.kind == 0) {
        CapturedDmabuf dmabuf{.planes = {}, .modifier = raw.modifier};
        for (std::uint32_t i = 0; i < count; ++i) {
            if (raw.planes[i].fd < 0) throw Broken{"a plane the engine hands over has an fd"};
            SharedFd fd = duplicated(raw.planes[i].fd);
            if (!fd) return not_duplicated();  // the planes already taken close with `dmabuf`
            dmabuf.planes.push_back(CapturedPlane{std::move(fd), raw.planes[i].offset, raw.planes[i].stride});
        }
        frame.buffer = std::move(dmabuf);
    } else if (raw.kind == 1) {
        if (count == 0) return std::string("a shared memory frame came with no plane");
        if (raw.planes[0].fd < 0) throw Broken{"a plane the engine hands over has an fd"};
        SharedFd fd = duplicated(raw.planes[0].fd);
        if (!fd) return not_duplicated();
        frame.buffer = CapturedMemory{std::move(fd), raw.planes[0].stride};
    } else {
        throw Broken{"the engine sent a frame in memory the C header does not declare: " + std::to_string(raw.kind)};
    }
    frame.width = raw.width;
    frame.height = raw.height;
    frame.fourcc = raw.fourcc;
    // The timestamp and sequence are kept as their eight raw bytes, without being interpreted.
    std::memcpy(frame.first.data(), raw.timestamp, 8);
    std::memcpy(frame.second.data(), raw.sequence, 8);
    // The crop is kept only when its last two values are both positive; otherwise frame.crop stays
    // unset.
    if (raw.crop[2] > 0 && raw.crop[3] > 0) frame.crop = std::array{raw.crop[0], raw.crop[1], raw.crop[2], raw.crop[3]};
    return frame;
}

// The three configure callbacks differ only in how many fields the library supplies, and a scale
// or box it does not supply stays empty in the event.
void on_configure(void* user, std::uint32_t surface, std::int32_t width, std::int32_t height) {
    converting(user, [&] { return Event(event::Configure{surface, width, height, std::nullopt, std::nullopt}); });
}

void on_configure_at(void* user, std::uint32_t surface, std::int32_t width, std::int32_t height, double scale) {
    converting(user, [&] { return Event(event::Configure{surface, width, height, scale, std::nullopt}); });
}

void on_configure_box(void* user, std::uint32_t surface, std::int32_t width, std::int32_t height, double scale,
                      std::uint64_t box) {
    converting(user, [&] { return Event(event::Configure{surface, width, height, scale, box}); });
}

void on_released(void* user, std::uint32_t surface, std::uint64_t buffer) {
    converting(user, [&] { return Event(event::Released{surface, buffer}); });
}

// A null array is accepted only with a count of zero, which reports an empty display list. One bad
// display drops the whole list.
void on_displays(void* user, const c_abi::RawDisplay* displays, std::uint32_t count) {
    converting(user, [&] {
        event::Displays reported;
        if (count > 0 && displays == nullptr) throw Broken{"the engine lists the displays it counts"};
        for (std::uint32_t i = 0; i < count; ++i) reported.displays.push_back(display_of(displays[i]));
        return Event(std::move(reported));
    });
}

// Works as on_displays does, but each display's connector must also be named, and the name is made
// valid UTF-8.
void on_connected_displays(void* user, const c_abi::RawConnectedDisplay* displays, std::uint32_t count) {
    converting(user, [&] {
        event::Displays reported;
        if (count > 0 && displays == nullptr) throw Broken{"the engine lists the displays it counts"};
        for (std::uint32_t i = 0; i < count; ++i) {
            Display display = display_of(displays[i].display);
            if (displays[i].connector == nullptr) throw Broken{"the engine names every display's connector"};
            display.connector = lossy(displays[i].connector);
            reported.displays.push_back(std::move(display));
        }
        return Event(std::move(reported));
    });
}

// bytes must be non-null even when length is 0. An empty copy carries no text at all, rather than
// an empty string.
void on_copied(void* user, std::uint32_t clipboard, const char* bytes, std::size_t length) {
    converting(user, [&] {
        if (bytes == nullptr) throw Broken{"the engine sends the bytes that were copied, even if it sends none"};
        std::optional<std::string> text;
        if (length > 0) text = lossy(std::string_view(bytes, length));
        return Event(event::Copied{clipboard_of(clipboard), host::clipboard::Contents::of(std::move(text), std::nullopt)});
    });
}

// The clipboard number is checked before the items. Each MIME type is made valid UTF-8, while an
// item's bytes are copied untouched because they may be in any format.
void on_copied_items(void* user, std::uint32_t clipboard, const c_abi::RawClipboardItem* items, std::uint32_t count) {
    converting(user, [&] {
        const Clipboard which = clipboard_of(clipboard);
        if (count > 0 && items == nullptr) throw Broken{"the engine lists the items it counts"};
        std::vector<std::pair<std::string, std::string>> offers;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (items[i].mime == nullptr) throw Broken{"the engine names the type of every item it copies"};
            if (items[i].length > 0 && items[i].bytes == nullptr) throw Broken{"an item's bytes are there"};
            offers.emplace_back(lossy(items[i].mime),
                                std::string(reinterpret_cast<const char*>(items[i].bytes), items[i].length));
        }
        return Event(event::Copied{which, host::clipboard::Contents::from_offers(std::move(offers))});
    });
}

// The frame description is converted inside converting, so a Broken thrown by captured_frame drops
// the capture event.
void on_captured(void* user, std::uint32_t capture, std::uint64_t frame, const c_abi::RawCapturedFrame* raw) {
    converting(user, [&] {
        if (raw == nullptr) throw Broken{"the engine describes every frame it captures"};
        return Event(event::Captured{capture, frame, captured_frame(*raw)});
    });
}

void on_capture_ended(void* user, std::uint32_t capture) {
    converting(user, [&] { return Event(event::CaptureEnded{capture}); });
}

void on_frame_done(void* user, std::uint32_t surface, std::uint64_t frame) {
    converting(user, [&] { return Event(event::FrameDone{surface, frame}); });
}

// A negative flags value means the frame was not shown, so shown stays empty and the times are
// ignored. Otherwise both times must fit a signed 64-bit value: a time_ns of 2^63 or more reads as
// negative and drops the event. A refresh_ns of 0 means no refresh was reported.
void on_presented(void* user, std::uint32_t surface, std::uint64_t frame, std::uint64_t time_ns,
                  std::uint64_t refresh_ns, std::int32_t flags) {
    converting(user, [&] {
        event::Presented presented{surface, frame, std::nullopt};
        if (flags >= 0) {
            if (static_cast<std::int64_t>(time_ns) < 0) throw Broken{"the engine reports no time before boot"};
            if (static_cast<std::int64_t>(refresh_ns) < 0) throw Broken{"the engine reports no negative refresh"};
            presented.shown = event::Shown{time_ns, refresh_ns == 0 ? std::nullopt : std::optional(refresh_ns), flags};
        }
        return Event(presented);
    });
}

// A buffer of 0 means the engine refused the import. It becomes an empty optional, which the pump
// handles as a refusal.
void on_imported(void* user, std::uint32_t surface, std::uint64_t ticket, std::uint64_t buffer) {
    converting(user, [&] {
        return Event(event::Imported{surface, ticket, buffer == 0 ? std::nullopt : std::optional(buffer)});
    });
}

void on_disconnected(void* user) {
    converting(user, [] { return Event(event::Disconnected{}); });
}

}  // namespace

// Each factory stores its arguments in values_ in the order that message() reads them back.
EngineError EngineError::library(std::string path, std::string source) {
    return EngineError(Kind::Library, {std::move(path), std::move(source)});
}
EngineError EngineError::symbol(std::string path, std::string symbol, std::string source) {
    return EngineError(Kind::Symbol, {std::move(path), std::move(symbol), std::move(source)});
}
EngineError EngineError::connect(std::string socket) { return EngineError(Kind::Connect, {std::move(socket)}); }
EngineError EngineError::no_frame_sink(std::string app_id) {
    return EngineError(Kind::NoFrameSink, {std::move(app_id)});
}
EngineError EngineError::no_capture(std::int64_t display) {
    return EngineError(Kind::NoCapture, {std::to_string(display)});
}
EngineError EngineError::no_browser_window_capture(std::string window) {
    return EngineError(Kind::NoBrowserWindowCapture, {std::move(window)});
}
EngineError EngineError::path(std::string nul_error) { return EngineError(Kind::Path, {std::move(nul_error)}); }

// Builds the text from values_ in the order the matching factory stored them, naming
// engine_library as the library that was expected. A kind outside the switch is treated as an
// invariant failure, not turned into a message.
std::string EngineError::message() const {
    const std::string library = engine_library;
    switch (kind_) {
        case Kind::Library:
            return "could not load " + values_[0] + " (" + library + " for the forked engine): " + values_[1] +
                   ". It is built by the engine package's build-library script, and is not on this machine "
                   "unless that has been run";
        case Kind::Symbol:
            return values_[0] + " loaded but has no " + values_[1] + ": it is not " + library +
                   ", or it is an older one than this compositor was built against";
        case Kind::Connect:
            return library + " would not join the browser at " + values_[0] +
                   ": the engine is not running, or it was started without --velmora-broker-socket=" + values_[0];
        case Kind::NoFrameSink:
            return "the browser brokered no frame sink for " + values_[0];
        case Kind::NoCapture:
            return "the browser shows display " + values_[0] + " in no window, so it cannot be captured";
        case Kind::NoBrowserWindowCapture:
            return "the browser has no page drawn for browser window " + text::quoted(values_[0]) +
                   ", so it cannot be captured";
        case Kind::Path:
            return "a path the engine has to be told contains a nul byte: " + values_[0];
    }
    invariant_broken("an engine error is of a known kind");
}

// Reports where the first nul byte sits; join calls it only after finding one.
std::string nul_error(const std::string& text) {
    return "nul byte found in provided data at position: " + std::to_string(text.find('\0'));
}

// Every callback receives queue as its user_data, so the queue must stay at that address until the
// connection is destroyed. Engine keeps it behind a unique_ptr and frees it only after leave.
c_abi::Callbacks callbacks_for(EventQueue* queue) {
    return c_abi::Callbacks{.user_data = queue,
                            .on_configure = on_configure,
                            .on_released = on_released,
                            .on_displays = on_displays,
                            .on_copied = on_copied,
                            .on_configure_at = on_configure_at,
                            .on_captured = on_captured,
                            .on_capture_ended = on_capture_ended,
                            .on_configure_box = on_configure_box,
                            .on_copied_items = on_copied_items,
                            .on_frame_done = on_frame_done,
                            .on_presented = on_presented,
                            .on_imported = on_imported,
                            .on_connected_displays = on_connected_displays,
                            .on_disconnected = on_disconnected};
}

Engine::Library::~Library() {
    if (handle != nullptr) ::dlclose(handle);
}

Engine::Engine(Library library, std::string path)
    : events_(std::make_unique<EventQueue>()), library_(std::move(library)), path_(std::move(path)) {}

// The moved-from Engine is left with a null connection and a null queue, so its destructor neither
// destroys the connection nor calls leave.
Engine::Engine(Engine&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      events_(std::move(other.events_)),
      library_(std::move(other.library_)),
      path_(std::move(other.path_)) {}

// leave destroys the connection before the queue is freed, so no callback can reach a freed queue.
Engine::~Engine() {
    if (events_) leave();
    events_.reset();
}

// dlerror is cleared first so that loader_error reports this dlopen's failure and not an older
// one. If a required symbol is missing, returning drops engine, and its Library closes the handle
// again.
Result<Engine, EngineError> Engine::open(const std::string& file) {
    ::dlerror();
    void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return fail(EngineError::library(file, loader_error()));
    Engine engine(Library(handle), file);
    // The entry points every build has are checked once, here, so that no call site has to.
    for (const char* name : {"velmora_engine_connect", "velmora_engine_fd", "velmora_engine_dispatch"}) {
        if (auto found = engine.lookup(name); !found) return fail(std::move(found).error());
    }
    return engine;
}

// dlerror is cleared before dlsym so that any message belongs to this lookup. Entry points other
// than the three checked in open, such as velmora_engine_destroy, are looked up each time they are
// used and may be absent.
Result<void*, EngineError> Engine::lookup(const char* name) const {
    ::dlerror();
    void* address = ::dlsym(library_.handle, name);
    // A null address is never callable, whatever the loader says of it.
    if (address == nullptr) return fail(EngineError::symbol(path_, name, loader_error()));
    return address;
}

// The socket path goes to C as a nul-terminated string, so an embedded nul, which would silently
// shorten it, is refused before any call. A null handle from connect means the join failed, and
// handle_ is set only on success.
Result<Unit, EngineError> Engine::join(const std::string& broker_socket) {
    if (broker_socket.find('\0') != std::string::npos) return fail(EngineError::path(nul_error(broker_socket)));
    using Connect = c_abi::Handle*(const char*, c_abi::Callbacks);
    auto connect = symbol<Connect>("velmora_engine_connect");
    if (!connect) return fail(std::move(connect).error());
    c_abi::Handle* handle = (*connect.value())(broker_socket.c_str(), callbacks_for(events_.get()));
    if (handle == nullptr) return fail(EngineError::connect(broker_socket));
    handle_ = handle;
    return Unit{};
}

// The connection is taken out of handle_ before it is destroyed, so a second call to leave
// destroys nothing. Without velmora_engine_destroy the handle is simply dropped. Events already
// queued are discarded, since they came from the connection that is now gone.
void Engine::leave() {
    if (c_abi::Handle* handle = std::exchange(handle_, nullptr)) {
        if (auto destroy = symbol<void(c_abi::Handle*)>("velmora_engine_destroy")) (*destroy.value())(handle);
    }
    check(!events_->borrowed, "the engine's event queue is not borrowed while it is emptied");
    events_->events.clear();
}

// Hands the whole batch to the caller and leaves an empty vector in its place, so each event is
// taken once.
std::vector<Event> Engine::take_events() {
    check(!events_->borrowed, "the engine's event queue is drained only by the pump, never from a callback");
    return std::exchange(events_->events, {});
}

}  // namespace velmora::compositor

/*
 * Every test builds a fresh display and a fresh event loop. The display runs the handler's capture
 * globals, wl_shm, a seat and a 64×32 output. The handler's Casting sends its requests into a
 * channel on the test's loop. next_shot and shots_asked pump that loop. answer, drop and unplug
 * hand work to the display through tasks. The shot_size hook reads plugged and monitor_size and
 * appends to asked_parts under screens_mutex, which unplug and resize also take.
 */
#pragma once
// A display serving the screen-copy globals through the compositor's handler, one output
// named "velmora-0", and a fake cast service: the shots the handler asks for arrive on the
// test's own event loop, and the test answers them on the display's thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"
#include "test_clients.hpp"
#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/compositor/screencopy/screencopy.hpp"
#include "velmora/testing/eventually.hpp"
#include "velmora/wayland/globals.hpp"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace velmora::compositor::screencopy::testing {

using wayland::testing::EventLog;
using wayland::testing::line;
using wayland::testing::LoopTasks;
using wayland::testing::made;
using wayland::testing::TestClient;
using wayland::testing::TestServer;

// A wl_seat whose pointers take no requests, for the requests that name a pointer.
inline wayland::Global seat_stand_in(wayland::Display& display) {
    static const struct ::wl_pointer_interface pointer_implementation = {
        .set_cursor = [](wl_client*, wl_resource*, uint32_t, wl_resource*, int32_t, int32_t) {},
        .release = [](wl_client*, wl_resource* pointer) { wl_resource_destroy(pointer); },
    };
    // Only get_pointer has a handler here; the other seat requests are left null.
    static const struct ::wl_seat_interface implementation = {
        .get_pointer =
            [](wl_client* client, wl_resource* seat, uint32_t id) {
                // The pointer takes the seat's version and carries no user data and no destructor.
                wl_resource* pointer =
                    wl_resource_create(client, &::wl_pointer_interface, wl_resource_get_version(seat), id);
                wl_resource_set_implementation(pointer, &pointer_implementation, nullptr, nullptr);
            },
        .get_keyboard = nullptr,
        .get_touch = nullptr,
        .release = nullptr,
    };
    // The global is offered at version 1 to every client, and each bind makes a seat at the
    // version the client asked for.
    return wayland::Global(display, ::wl_seat_interface, 1, wayland::Visibility::everyone,
                           [](wl_client* client, uint32_t version, uint32_t id) {
                               wl_resource* seat =
                                   wl_resource_create(client, &::wl_seat_interface, static_cast<int>(version), id);
                               wl_resource_set_implementation(seat, &implementation, nullptr, nullptr);
                           });
}

// A function-local static holding the last message that libwayland's client log passed to the
// fixture's handler. Tests match protocol error text against it.
inline std::string& last_client_error() {
    static std::string text;
    return text;
}

// A client's shared-memory buffer and the bytes behind it.
struct ClientBuffer {
    // The buffer is adopted by the client, so it is not destroyed here.
    wl_buffer* buffer = nullptr;
    std::byte* bytes = nullptr;
    // This is stride × height, the whole pool and the whole mapping.
    std::size_t size = 0;
    int fd = -1;

    ClientBuffer() = default;
    ClientBuffer(const ClientBuffer&) = delete;
    ClientBuffer& operator=(const ClientBuffer&) = delete;
    // Copying is deleted so the mapping and the descriptor are released exactly once.
    ~ClientBuffer() {
        if (bytes != nullptr) munmap(bytes, size);
        if (fd >= 0) close(fd);
    }
};

// read_only: the pool is shared through a descriptor opened for reading only.
inline std::unique_ptr<ClientBuffer> client_buffer(TestClient& client, int32_t width, int32_t height, int32_t stride,
                                                   uint32_t format = WL_SHM_FORMAT_XRGB8888, bool read_only = false) {
    auto made = std::make_unique<ClientBuffer>();
    // For example, a 64×32 buffer with a stride of 256 gives 8192 bytes; the padded stride of 272
    // gives 8704 bytes.
    made->size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    // ftruncate fills the new file with zeros, which untouched relies on to tell whether the
    // server wrote anything.
    made->fd = memfd_create("velmora-test-copy", MFD_CLOEXEC);
    if (made->fd < 0 || ftruncate(made->fd, static_cast<off_t>(made->size)) != 0)
        throw std::runtime_error("no memory file");
    // The mapping is shared and writable, so the test sees what the server copies into the pool.
    void* mapped = mmap(nullptr, made->size, PROT_READ | PROT_WRITE, MAP_SHARED, made->fd, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("cannot map the memory file");
    made->bytes = static_cast<std::byte*>(mapped);
    int shared = made->fd;
    // Reopening the memfd through /proc gives a second, read-only descriptor to the same file. The
    // test's own read-write mapping stays as it is.
    if (read_only) shared = open(("/proc/self/fd/" + std::to_string(made->fd)).c_str(), O_RDONLY | O_CLOEXEC);
    auto* shm = client.forget(client.bind<wl_shm>(wl_shm_interface, 1));
    // The pool spans exactly the mapped size, with the buffer at offset 0.
    wl_shm_pool* pool = wl_shm_create_pool(shm, shared, static_cast<int32_t>(made->size));
    made->buffer = client.adopt(wl_shm_pool_create_buffer(pool, 0, width, height, stride, format));
    // Destroying the pool request right away does not end the buffer made from it.
    wl_shm_pool_destroy(pool);
    wl_shm_destroy(shm);
    // libwayland duplicates a descriptor when it marshals a request, so the read-only copy can be
    // closed once the pool request has been made.
    if (read_only) close(shared);
    return made;
}

// A shot of width × height whose every pixel holds the bytes 1, 2, 3, 4.
inline casting::shots::Desk desk_of(uint32_t width, uint32_t height) {
    // area covers the whole shot from the origin.
    casting::shots::Desk desk;
    desk.shot.width = width;
    desk.shot.height = height;
    // For example, 16×8 appends the four bytes 128 times, giving 512 bytes.
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) desk.shot.pixels += "\x01\x02\x03\x04";
    desk.area = BufferRect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    return desk;
}

// The buffer is checked four bytes at a time, so it assumes a stride of width × 4, where every
// byte belongs to a pixel.
inline bool holds_the_desk(const ClientBuffer& buffer) {
    for (std::size_t i = 0; i < buffer.size; i += 4)
        if (std::memcmp(buffer.bytes + i, "\x01\x02\x03\x04", 4) != 0) return false;
    return true;
}

// True only if every byte is still the zero the memfd started with.
inline bool untouched(const ClientBuffer& buffer) {
    for (std::size_t i = 0; i < buffer.size; ++i)
        if (buffer.bytes[i] != std::byte{0}) return false;
    return true;
}

class ScreenCopyTest : public ::testing::Test {
protected:
    // tasks is tied to the server's display, so tasks.run executes work where the protocol objects
    // live.
    ScreenCopyTest() : tasks(server.display()), loop(made(EventLoop::create())) {
        // Each client log message is formatted into a 1024-byte array, so longer text is cut
        // short, and then stored for last_client_error.
        wl_log_set_handler_client([](const char* format, va_list args) {
            char text[1024];
            vsnprintf(text, sizeof text, format, args);
            last_client_error() = text;
        });
        // The text is static and outlives each test, so it is cleared here.
        last_client_error().clear();
        auto [sender, receiver] = channel<casting::Request>();
        requests_registration.emplace(made(loop.insert_channel<casting::Request>(
            std::move(receiver), [this](ChannelEvent<casting::Request> event) -> Handled {
                // Channel events that are not requests fall through to Unit{}. A request of any
                // kind other than ShootMonitor fails the callback.
                if (auto* request = std::get_if<casting::Request>(&event)) {
                    auto* shot = std::get_if<casting::Request::ShootMonitor>(&request->what);
                    if (shot == nullptr) return fail(std::string("screen copy asks only for monitor shots"));
                    shots.push_back(std::move(*shot));
                    // Stopping the loop lets the run inside next_shot or shots_asked return with
                    // the new shot queued.
                    loop.stop();
                }
                return Unit{};
            })));
        handler->serve(Hooks{
            .monitor_of = [this](wl_resource* output) -> std::optional<std::string> {
                // Only resources bound to the current output have a name. After unplug resets
                // output, every wl_output yields nullopt.
                if (this->output && this->output->bound_by(output)) return this->output->description().name;
                return std::nullopt;
            },
            .shot_size = [this](const std::string& monitor,
                                const std::optional<BufferRect>& part) -> Result<ShotSize, std::string> {
                std::lock_guard lock(screens_mutex);
                // Every call is recorded, whole-output asks included as nullopt, before any check
                // can refuse it.
                asked_parts.push_back(part);
                if (!plugged) return fail("monitor " + monitor + " is not plugged in");
                // Only x is checked against the width. For example, {100,0,8,8} on a 64-wide
                // monitor fails, while {4,2,16,8} returns 16×8.
                if (part && (part->x >= static_cast<int32_t>(monitor_size.width) || part->x < 0))
                    return fail("the region is off monitor " + monitor);
                if (part) return ShotSize{static_cast<uint32_t>(part->width), static_cast<uint32_t>(part->height)};
                return monitor_size;
            },
            .casting = casting::Casting(std::move(sender), casting::first_cast_ids()),
        });
        // The globals are kept in the fixture so they last as long as the display serves them.
        globals.push_back(wayland::output_capture_source_global(server.display(), handler));
        globals.push_back(wayland::image_copy_capture_global(server.display(), handler));
        globals.push_back(wayland::screencopy_global(server.display(), handler));
        globals.push_back(wayland::shm_global(server.display()));
        globals.push_back(seat_stand_in(server.display()));
        // The output's size matches the 64×32 that monitor_size starts with.
        output.emplace(server.display(), wayland::OutputDescription{.name = "velmora-0", .width = 64, .height = 32});
        // The server starts last, so no client can bind before the hooks and the globals exist.
        server.start();
    }
    // The display is stopped before the output, the globals and the handler are destroyed.
    ~ScreenCopyTest() override { server.stop(); }

    // The next shot the handler asked for; fails the test when none comes.
    casting::Request::ShootMonitor next_shot() {
        // The timer bounds the wait by patience in case no request ever arrives.
        auto give_up =
            made(loop.insert_timer(std::chrono::steady_clock::now() + velmora::testing::patience, [this](Instant) {
                loop.stop();
                return TimeoutAction::drop();
            }));
        // The loop runs only when nothing is queued yet. It returns when the channel callback or
        // the timer stops it.
        if (shots.empty()) (void)loop.run([] {});
        if (shots.empty()) throw std::runtime_error("no shot was asked for");
        auto shot = std::move(shots.front());
        shots.erase(shots.begin());
        return shot;
    }

    // The shots asked for and not yet taken. Requests reach the channel inside the dispatch of
    // the client's request, so after a roundtrip every one asked is there.
    std::size_t shots_asked() {
        // A timer due now lets run return right after it handles what is already waiting on the
        // loop.
        auto now = made(loop.insert_timer(std::chrono::steady_clock::now(), [this](Instant) {
            loop.stop();
            return TimeoutAction::drop();
        }));
        (void)loop.run([] {});
        return shots.size();
    }

    // Answers the shot on the display's thread, as the cast service does. The reply holds
    // protocol objects, so it goes there too.
    void answer(casting::Request::ShootMonitor shot, Result<casting::shots::Desk, std::string> answer) {
        tasks.run([&] {
            // The reply is moved out, so it is both called and destroyed on the display's thread.
            auto reply = std::move(shot.reply);
            reply(std::move(answer));
        });
    }
    void drop(casting::Request::ShootMonitor shot) {
        // Moving the reply into a local destroys it there without calling it, so the frame gets no
        // answer.
        tasks.run([&] { auto gone = std::move(shot.reply); });
    }

    // The output goes as an unplugged display's does; bound wl_outputs stay.
    void unplug() {
        // The output goes first, and only then does plugged become false. Until that happens,
        // shot_size still reports the monitor as plugged.
        tasks.run([&] { output.reset(); });
        std::lock_guard lock(screens_mutex);
        plugged = false;
    }

    void resize(ShotSize size) {
        std::lock_guard lock(screens_mutex);
        monitor_size = size;
    }

    wl_output* bound_output(TestClient& client) { return client.bind<wl_output>(wl_output_interface, 4); }

    // The server is declared first, so its display exists before tasks and the globals use it.
    TestServer server;
    LoopTasks tasks;
    EventLoop loop;
    // This is optional because the registration can only be made in the constructor body, once
    // loop exists.
    std::optional<Registration> requests_registration;
    std::vector<casting::Request::ShootMonitor> shots;
    std::shared_ptr<ScreenCopy> handler = std::make_shared<ScreenCopy>();
    std::vector<wayland::Global> globals;
    std::optional<wayland::Output> output;

    // Guards plugged, monitor_size and asked_parts.
    std::mutex screens_mutex;
    bool plugged = true;
    ShotSize monitor_size{64, 32};
    std::vector<std::optional<BufferRect>> asked_parts;
};

}  // namespace velmora::compositor::screencopy::testing

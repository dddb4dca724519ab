#pragma once
// Clients of our own in the test process: libwayland-client connections to a TestServer's
// display, and code run on the display's loop thread.
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client-core.h>
#include <wayland-client-protocol.h>
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_server.hpp"
#include "velmora/testing/held_proxies.hpp"

namespace velmora::wayland::testing {

// Runs functions on the display's loop thread and waits for their results. Made before
// the server starts; the server stops before it goes.
class LoopTasks {
public:
    explicit LoopTasks(Display& display) : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        source_ = wl_event_loop_add_fd(display.loop(), fd_, WL_EVENT_READABLE, drain, this);
    }
    LoopTasks(const LoopTasks&) = delete;
    LoopTasks& operator=(const LoopTasks&) = delete;
    ~LoopTasks() {
        wl_event_source_remove(source_);
        close(fd_);
    }

    template <class F>
    auto run(F body) -> decltype(body()) {
        std::packaged_task<decltype(body())()> task(std::move(body));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            queued_.emplace_back([&task] { task(); });
        }
        uint64_t one = 1;
        if (write(fd_, &one, sizeof one) != sizeof one) throw std::runtime_error("cannot wake the loop");
        return result.get();
    }

private:
    static int drain(int fd, uint32_t, void* data) {
        auto& tasks = *static_cast<LoopTasks*>(data);
        uint64_t count = 0;
        (void)read(fd, &count, sizeof count);
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(tasks.mutex_);
            now.swap(tasks.queued_);
        }
        for (auto& task : now) task();
        return 0;
    }

    int fd_;
    wl_event_source* source_ = nullptr;
    std::mutex mutex_;
    std::vector<std::function<void()>> queued_;
};

// One client connection; its requests are sent by roundtrip.
class TestClient {
public:
    TestClient(LoopTasks& tasks, Display& display, ClientState record = {Owner{}, false}) : tasks_(tasks) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("no socket pair");
        client_ = tasks.run([&] { return made(display.admit(ends[0], std::move(record))); });
        display_ = wl_display_connect_to_fd(ends[1]);
        if (display_ == nullptr) throw std::runtime_error("cannot connect");
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &registry_listener, this);
        roundtrip();
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;
    ~TestClient() {
        adopted_.destroy_all();
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
    }

    wl_display* display() const { return display_; }

    // False once the client was sent a protocol error.
    bool roundtrip() { return wl_display_roundtrip(display_) >= 0; }

    // The protocol error the client was sent: interface name and code.
    std::pair<std::string, uint32_t> protocol_error() const {
        const wl_interface* interface = nullptr;
        uint32_t code = wl_display_get_protocol_error(display_, &interface, nullptr);
        return {interface != nullptr ? interface->name : "", code};
    }

    // A global bound by the client; adopted like every proxy the helpers make.
    template <class T = void>
    T* bind(const wl_interface& interface, uint32_t version) {
        auto found = globals_.find(interface.name);
        if (found == globals_.end()) throw std::runtime_error(std::string("no global ") + interface.name);
        return static_cast<T*>(adopt(wl_registry_bind(registry_, found->second, &interface, version)));
    }

    // A proxy the client destroys before it disconnects, for those no test object owns.
    template <class T>
    T* adopt(T* proxy) {
        return adopted_.adopt(proxy);
    }

    // An adopted proxy the test destroys itself, handed back for that.
    template <class T>
    T* forget(T* proxy) {
        return adopted_.forget(proxy);
    }

    // The server's object behind one of this client's proxies.
    wl_resource* server_object(void* proxy) {
        uint32_t id = wl_proxy_get_id(static_cast<wl_proxy*>(proxy));
        return tasks_.run([&] { return wl_client_get_object(client_, id); });
    }

    // A surface of the display's wl_compositor, made on the server by now; the client
    // destroys it unless the test does (through `forget`).
    wl_surface* surface() {
        if (compositor_ == nullptr) compositor_ = bind<wl_compositor>(wl_compositor_interface, 4);
        wl_surface* surface = adopt(wl_compositor_create_surface(compositor_));
        roundtrip();
        return surface;
    }

private:
    static void global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
        static_cast<TestClient*>(data)->globals_[interface] = name;
    }
    static void global_remove(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener registry_listener = {global, global_remove};

    LoopTasks& tasks_;
    wl_client* client_ = nullptr;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    std::map<std::string, uint32_t> globals_;
    velmora::testing::HeldProxies adopted_;
};

// Events as one line each, "name arg arg ...", in the order they came.
using EventLog = std::vector<std::string>;

template <class... Args>
std::string line(const char* name, Args... args) {
    std::string text = name;
    ((text += " " + [](auto arg) {
          if constexpr (std::is_convertible_v<decltype(arg), std::string>)
              return std::string(arg);
          else
              return std::to_string(arg);
      }(args)),
     ...);
    return text;
}

}  // namespace velmora::wayland::testing

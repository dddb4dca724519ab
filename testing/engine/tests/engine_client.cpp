#include "engine_client.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <time.h>

#include <chrono>
#include <cstring>

#include "velmora/testing/eventually.hpp"

namespace velmora::stand_in {

namespace {

Recorder& recorder_of(void* user) {
    auto& recorder = *static_cast<Recorder*>(user);
    if (!recorder.dispatching) ++recorder.outside_dispatch;
    return recorder;
}

void record(void* user, std::string name, std::vector<std::uint64_t> numbers,
            std::vector<std::string> texts = {}) {
    recorder_of(user).calls.push_back({std::move(name), std::move(numbers), std::move(texts)});
}

std::uint64_t bits(double value) {
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// The pixel at the start of a captured memory frame, read while the library lends it.
std::uint64_t first_pixel(const VelmoraEngineRawCapturedFrame& frame) {
    if (frame.plane_count == 0) return 0;
    void* mapped = ::mmap(nullptr, 4, PROT_READ, MAP_SHARED, frame.planes[0].fd, 0);
    if (mapped == MAP_FAILED) return 0;
    std::uint32_t pixel;
    std::memcpy(&pixel, mapped, sizeof pixel);
    ::munmap(mapped, 4);
    return pixel;
}

VelmoraEngineCallbacks callbacks_for(Recorder& recorder) {
    VelmoraEngineCallbacks c{};
    c.user_data = &recorder;
    c.on_configure = [](void* u, uint32_t s, int32_t w, int32_t h) {
        record(u, "configure", {s, std::uint64_t(w), std::uint64_t(h)});
    };
    c.on_released = [](void* u, uint32_t s, uint64_t b) { record(u, "released", {s, b}); };
    c.on_displays = [](void* u, const VelmoraEngineRawDisplay* d, uint32_t count) {
        std::vector<std::uint64_t> numbers;
        std::vector<std::string> texts;
        for (uint32_t i = 0; i < count; ++i) {
            numbers.insert(numbers.end(), {d[i].id, std::uint64_t(d[i].width), std::uint64_t(d[i].height)});
            texts.emplace_back(d[i].name);
        }
        record(u, "displays", numbers, texts);
    };
    c.on_copied = [](void* u, uint32_t clipboard, const char* bytes, size_t length) {
        record(u, "copied", {clipboard}, {std::string(bytes, length)});
    };
    c.on_configure_at = [](void* u, uint32_t s, int32_t w, int32_t h, double scale) {
        record(u, "configure_at", {s, std::uint64_t(w), std::uint64_t(h), bits(scale)});
    };
    c.on_captured = [](void* u, uint32_t capture, uint64_t frame,
                       const VelmoraEngineRawCapturedFrame* f) {
        record(u, "captured",
               {capture, frame, f->kind, f->width, f->height, f->fourcc, f->plane_count,
                f->planes[0].stride, first_pixel(*f)});
    };
    c.on_capture_ended = [](void* u, uint32_t capture) { record(u, "capture_ended", {capture}); };
    c.on_configure_box = [](void* u, uint32_t s, int32_t w, int32_t h, double scale, uint64_t box) {
        record(u, "configure_box", {s, std::uint64_t(w), std::uint64_t(h), bits(scale), box});
    };
    c.on_copied_items = [](void* u, uint32_t clipboard, const VelmoraEngineRawClipboardItem* items,
                           uint32_t count) {
        std::vector<std::string> texts;
        for (uint32_t i = 0; i < count; ++i) {
            texts.emplace_back(items[i].mime);
            texts.emplace_back(reinterpret_cast<const char*>(items[i].bytes), items[i].length);
        }
        record(u, "copied_items", {clipboard}, texts);
    };
    c.on_frame_done = [](void* u, uint32_t s, uint64_t frame) { record(u, "frame_done", {s, frame}); };
    c.on_presented = [](void* u, uint32_t s, uint64_t frame, uint64_t time, uint64_t refresh,
                        int32_t flags) {
        record(u, "presented", {s, frame, time, refresh, std::uint64_t(std::int64_t(flags))});
    };
    c.on_imported = [](void* u, uint32_t s, uint64_t ticket, uint64_t buffer) {
        record(u, "imported", {s, ticket, buffer});
    };
    c.on_connected_displays = [](void* u, const VelmoraEngineRawConnectedDisplay* d, uint32_t count) {
        std::vector<std::uint64_t> numbers;
        std::vector<std::string> texts;
        for (uint32_t i = 0; i < count; ++i) {
            numbers.insert(numbers.end(), {d[i].display.id, std::uint64_t(d[i].display.width),
                                           std::uint64_t(d[i].display.height)});
            texts.emplace_back(d[i].display.name);
            texts.emplace_back(d[i].connector);
        }
        record(u, "connected_displays", numbers, texts);
    };
    c.on_disconnected = [](void* u) { record(u, "disconnected", {}); };
    return c;
}

}  // namespace

std::vector<Call> Recorder::named(const std::string& name) const {
    std::vector<Call> found;
    for (const Call& call : calls) {
        if (call.name == name) found.push_back(call);
    }
    return found;
}

EngineClient::EngineClient(const LoadedLibrary& library, const std::string& socket)
    : library_(library) {
    auto connect = VELMORA_ENTRY(library, velmora_engine_connect);
    handle_ = connect == nullptr ? nullptr : connect(socket.c_str(), callbacks_for(recorder_));
}

EngineClient::~EngineClient() {
    auto destroy = VELMORA_ENTRY(library_, velmora_engine_destroy);
    if (handle_ != nullptr && destroy != nullptr) destroy(handle_);
}

bool EngineClient::readable(int timeout_ms) const {
    pollfd watched{VELMORA_ENTRY(library_, velmora_engine_fd)(handle_), POLLIN, 0};
    return ::poll(&watched, 1, timeout_ms) == 1 && (watched.revents & POLLIN);
}

void EngineClient::dispatch() {
    recorder_.dispatching = true;
    VELMORA_ENTRY(library_, velmora_engine_dispatch)(handle_);
    recorder_.dispatching = false;
}

bool EngineClient::pump_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + velmora::testing::patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (readable(10)) dispatch();
    }
    return true;
}

bool EngineClient::round_trip() {
    // A search the broker answers from its table; 2 says no answer came.
    VelmoraEngineSpikeResult found{};
    return VELMORA_ENTRY(library_, velmora_engine_spike_find_color)(handle_, 0, &found) != 2;
}

bool EngineClient::pump_until_called(const std::string& name, std::size_t count) {
    return pump_until([&] { return recorder_.named(name).size() >= count; });
}

std::uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

}  // namespace velmora::stand_in

// The exported entry points. Builds of the library that lack an optional entry point leave
// it out here: VELMORA_ENGINE_NO_REPORTS_FRAMES, VELMORA_ENGINE_NO_IMPORT_ASYNC,
// VELMORA_ENGINE_NO_IMPORT_SHM, VELMORA_ENGINE_NO_SPIKE, VELMORA_ENGINE_SUBMIT_ONLY,
// VELMORA_ENGINE_NO_CLIPBOARD_ITEMS.
#pragma GCC visibility push(default)
#include "velmora_engine.h"
#pragma GCC visibility pop

#include <fcntl.h>
#include <time.h>

#include <concepts>
#include <string>
#include <string_view>

#include "handle.hpp"
#include "wire.hpp"

namespace {

using velmora_engine::Connection;
using velmora_engine::wire::hex;
using velmora_engine::wire::number;

#ifdef VELMORA_ENGINE_NO_REPORTS_FRAMES
constexpr bool reports_frames = false;
#else
constexpr bool reports_frames = true;
#endif

std::string word(std::string_view text) { return std::string(text); }
std::string word(double value) { return velmora_engine::wire::real(value); }
template <std::integral T>
std::string word(T value) {
    return std::to_string(+value);
}

// The words joined by single spaces.
template <class... Words>
std::string words(const Words&... each) {
    std::string line;
    ((line += (line.empty() ? "" : " ") + word(each)), ...);
    return line;
}

std::string text(const char* text) { return hex(text == nullptr ? "" : text); }

std::string byte_text(const void* bytes, std::size_t length) {
    if (bytes == nullptr) return hex("");
    return hex(std::string_view(static_cast<const char*>(bytes), length));
}

// The broker's first reply value as a number; 0 when the broker gave none.
template <class T>
T first_value(const std::optional<std::vector<std::string>>& reply) {
    if (!reply || reply->empty()) return 0;
    return number<T>((*reply)[0]).value_or(0);
}

std::string import_words(std::uint32_t surface, const VelmoraEngineImportDescriptor& d) {
    return words(surface, d.width, d.height, d.fourcc, d.modifier, d.plane_count);
}

void submit(VelmoraEngineHandle* engine, const char* entry_point, std::uint32_t surface,
            std::uint64_t buffer, const std::uint32_t (&crop)[4], const std::uint32_t (&damage)[4],
            std::uint64_t box, std::uint8_t transform, const char* fence) {
    if (engine == nullptr) return;
    // When the compositor called, before this stand-in's own work, so that a bench tells the
    // compositor's share of a frame's way from the engine's.
    timespec called{};
    ::clock_gettime(CLOCK_MONOTONIC, &called);
    velmora_engine::Pixels pixels = engine->memory.read(buffer);
    engine->connection->send(words("submit", surface, buffer, entry_point, crop[0], crop[1],
                                   crop[2], crop[3], damage[0], damage[1], damage[2], damage[3],
                                   box, transform, fence, pixels.checksum, pixels.first_pixel,
                                   std::uint64_t(called.tv_sec) * 1'000'000'000u + std::uint64_t(called.tv_nsec)));
}

[[maybe_unused]] const char* fence_state(int fd) {
    if (fd < 0) return "none";
    return ::fcntl(fd, F_GETFD) == -1 ? "invalid" : "valid";
}

std::optional<std::vector<std::string>> call(VelmoraEngineHandle* engine, const std::string& request) {
    if (engine == nullptr) return std::nullopt;
    return engine->connection->call(request);
}

}  // namespace

extern "C" {

VelmoraEngineHandle* velmora_engine_connect(const char* broker_socket,
                                            VelmoraEngineCallbacks callbacks) {
    try {
        auto connection = Connection::open(broker_socket, reports_frames);
        if (!connection) return nullptr;
        auto engine = std::make_unique<VelmoraEngineHandle>();
        engine->connection = std::move(connection);
        engine->callbacks = callbacks;
        return engine.release();  // the caller owns it until velmora_engine_destroy
    } catch (...) {
        return nullptr;
    }
}

int velmora_engine_fd(VelmoraEngineHandle* engine) {
    return engine == nullptr ? -1 : engine->connection->event_fd();
}

void velmora_engine_dispatch(VelmoraEngineHandle* engine) {
    if (engine == nullptr) return;
    for (velmora_engine::Incoming& incoming : engine->connection->take()) {
        velmora_engine::deliver(*engine, incoming);
    }
}

void velmora_engine_destroy(VelmoraEngineHandle* engine) {
    std::unique_ptr<VelmoraEngineHandle> owned(engine);
}

#ifndef VELMORA_ENGINE_NO_REPORTS_FRAMES
void velmora_engine_reports_frames(void) {}
#endif

uint32_t velmora_surface_create(VelmoraEngineHandle* engine, const char* app_id) {
    return first_value<std::uint32_t>(call(engine, words("create", text(app_id))));
}

void velmora_surface_destroy(VelmoraEngineHandle* engine, uint32_t surface) {
    if (engine == nullptr) return;
    engine->memory.forget_surface(surface);
    engine->connection->send(words("destroy_surface", surface));
}

uint64_t velmora_surface_import(VelmoraEngineHandle* engine, uint32_t surface,
                                const VelmoraEngineImportDescriptor* descriptor) {
    if (descriptor == nullptr) return 0;
    return first_value<std::uint64_t>(
        call(engine, words("import", import_words(surface, *descriptor))));
}

#ifndef VELMORA_ENGINE_NO_IMPORT_ASYNC
void velmora_surface_import_async(VelmoraEngineHandle* engine, uint32_t surface,
                                  const VelmoraEngineImportDescriptor* descriptor, uint64_t ticket) {
    if (engine == nullptr || descriptor == nullptr) return;
    engine->connection->send(words("import_async", surface, ticket, descriptor->width,
                                   descriptor->height, descriptor->fourcc, descriptor->modifier,
                                   descriptor->plane_count));
}
#endif

#ifndef VELMORA_ENGINE_NO_IMPORT_SHM
uint64_t velmora_surface_import_shm(VelmoraEngineHandle* engine, uint32_t surface,
                                    const VelmoraEngineMemoryFrame* frame) {
    if (engine == nullptr || frame == nullptr) return 0;
    auto buffer = first_value<std::uint64_t>(call(
        engine, words("import_shm", surface, frame->width, frame->height, frame->stride,
                      frame->fourcc)));
    if (buffer != 0 && !engine->memory.keep(surface, buffer, *frame)) {
        engine->connection->send(words("destroy_buffer", surface, buffer));
        return 0;
    }
    return buffer;
}
#endif

void velmora_surface_submit(VelmoraEngineHandle* engine, uint32_t surface, uint64_t buffer,
                            uint32_t dx, uint32_t dy, uint32_t dw, uint32_t dh) {
    submit(engine, "submit", surface, buffer, {0, 0, 0, 0}, {dx, dy, dw, dh}, 0, 0, "none");
}

#ifndef VELMORA_ENGINE_SUBMIT_ONLY
void velmora_surface_submit_crop(VelmoraEngineHandle* engine, uint32_t surface, uint64_t buffer,
                                 uint32_t cx, uint32_t cy, uint32_t cw, uint32_t ch, uint32_t dx,
                                 uint32_t dy, uint32_t dw, uint32_t dh) {
    submit(engine, "submit_crop", surface, buffer, {cx, cy, cw, ch}, {dx, dy, dw, dh}, 0, 0,
           "none");
}

void velmora_surface_submit_for_box(VelmoraEngineHandle* engine, uint32_t surface,
                                    uint64_t buffer, uint32_t cx, uint32_t cy, uint32_t cw,
                                    uint32_t ch, uint32_t dx, uint32_t dy, uint32_t dw,
                                    uint32_t dh, uint64_t box) {
    submit(engine, "submit_for_box", surface, buffer, {cx, cy, cw, ch}, {dx, dy, dw, dh}, box, 0,
           "none");
}

void velmora_surface_submit_transformed(VelmoraEngineHandle* engine, uint32_t surface,
                                        uint64_t buffer, uint32_t cx, uint32_t cy, uint32_t cw,
                                        uint32_t ch, uint32_t dx, uint32_t dy, uint32_t dw,
                                        uint32_t dh, uint64_t box, uint8_t transform) {
    submit(engine, "submit_transformed", surface, buffer, {cx, cy, cw, ch}, {dx, dy, dw, dh}, box,
           transform, "none");
}

void velmora_surface_submit_fenced(VelmoraEngineHandle* engine, uint32_t surface, uint64_t buffer,
                                   uint32_t cx, uint32_t cy, uint32_t cw, uint32_t ch, uint32_t dx,
                                   uint32_t dy, uint32_t dw, uint32_t dh, uint64_t box,
                                   uint8_t transform, int32_t fence_fd) {
    submit(engine, "submit_fenced", surface, buffer, {cx, cy, cw, ch}, {dx, dy, dw, dh}, box,
           transform, fence_state(fence_fd));
}
#endif

void velmora_surface_sync(VelmoraEngineHandle* engine, uint32_t surface, uint32_t value) {
    if (engine == nullptr) return;
    engine->connection->send(words("sync", surface, value));
}

void velmora_buffer_destroy(VelmoraEngineHandle* engine, uint32_t surface, uint64_t buffer) {
    if (engine == nullptr) return;
    engine->memory.forget(buffer);
    engine->connection->send(words("destroy_buffer", surface, buffer));
}

void velmora_displays_configure(VelmoraEngineHandle* engine,
                                const VelmoraEngineDisplayConfiguration* records, uint32_t count) {
    if (engine == nullptr) return;
    std::string line = words("displays_configure", count);
    for (uint32_t i = 0; i < count && records != nullptr; ++i) {
        const VelmoraEngineDisplayConfiguration& r = records[i];
        line += " " + words(r.id, r.first_flag, r.value[0], r.value[1], r.second_flag, r.scale,
                            r.x, r.y, r.width, r.height);
    }
    engine->connection->send(line);
}

void velmora_pointers_configure(VelmoraEngineHandle* engine, const VelmoraEnginePointer* pointers,
                                uint32_t count) {
    if (engine == nullptr) return;
    std::string line = words("pointers_configure", count);
    for (uint32_t i = 0; i < count && pointers != nullptr; ++i) {
        line += " " + words(text(pointers[i].device), pointers[i].display);
    }
    engine->connection->send(line);
}

void velmora_clipboard_set(VelmoraEngineHandle* engine, uint32_t clipboard, const uint8_t* bytes,
                           size_t length) {
    if (engine == nullptr) return;
    engine->connection->send(words("clipboard_set", clipboard, byte_text(bytes, length)));
}

#ifndef VELMORA_ENGINE_NO_CLIPBOARD_ITEMS
void velmora_clipboard_set_items(VelmoraEngineHandle* engine, uint32_t clipboard,
                                 const VelmoraEngineRawClipboardItem* items, uint32_t count) {
    if (engine == nullptr) return;
    std::string line = words("clipboard_set_items", clipboard, count);
    for (uint32_t i = 0; i < count && items != nullptr; ++i) {
        line += " " + words(text(items[i].mime),
                            byte_text(items[i].length == 0 ? nullptr : items[i].bytes, items[i].length));
    }
    engine->connection->send(line);
}
#endif

uint32_t velmora_display_capture_start(VelmoraEngineHandle* engine, int64_t display,
                                       uint32_t width, uint32_t height, uint32_t rate) {
    return first_value<std::uint32_t>(
        call(engine, words("capture_display", display, width, height, rate)));
}

uint32_t velmora_browser_window_capture_start(VelmoraEngineHandle* engine, const char* window,
                                              uint32_t rate) {
    return first_value<std::uint32_t>(call(engine, words("capture_window", text(window), rate)));
}

void velmora_display_capture_resize(VelmoraEngineHandle* engine, uint32_t capture, uint32_t width,
                                    uint32_t height) {
    if (engine == nullptr) return;
    engine->connection->send(words("capture_resize", capture, width, height));
}

void velmora_display_capture_stop(VelmoraEngineHandle* engine, uint32_t capture) {
    if (engine == nullptr) return;
    engine->connection->send(words("capture_stop", capture));
}

void velmora_captured_frame_release(VelmoraEngineHandle* engine, uint32_t capture,
                                    uint64_t frame) {
    if (engine == nullptr) return;
    engine->captured.erase({capture, frame});
    engine->connection->send(words("captured_release", capture, frame));
}

#ifndef VELMORA_ENGINE_NO_SPIKE
bool velmora_engine_spike_sample_pixel(VelmoraEngineHandle* engine, int32_t x, int32_t y,
                                       uint32_t* pixel) {
    auto reply = call(engine, words("sample_pixel", x, y));
    if (!reply || reply->size() != 2 || (*reply)[0] != "1" || pixel == nullptr) return false;
    *pixel = number<std::uint32_t>((*reply)[1]).value_or(0);
    return true;
}

bool velmora_engine_spike_sample_window_center(VelmoraEngineHandle* engine, uint32_t* pixel) {
    auto reply = call(engine, "sample_center");
    if (!reply || reply->size() != 2 || (*reply)[0] != "1" || pixel == nullptr) return false;
    *pixel = number<std::uint32_t>((*reply)[1]).value_or(0);
    return true;
}

uint32_t velmora_engine_spike_find_color(VelmoraEngineHandle* engine, uint32_t color,
                                         VelmoraEngineSpikeResult* result) {
    auto reply = call(engine, words("find_color", color));
    if (!reply || reply->size() != 7) return 2;  // unreadable
    int32_t values[6];
    for (int i = 0; i < 6; ++i) values[i] = number<std::int32_t>((*reply)[i + 1]).value_or(0);
    if (result != nullptr) {
        *result = {values[0], values[1], values[2], values[3], values[4], values[5]};
    }
    return number<std::uint32_t>((*reply)[0]).value_or(2);
}
#endif

}  // extern "C"

// The JSON engine on the shell link's hot lines: reading a pointer motion from a page, writing
// a presented frame to the pages, and long strings beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <variant>

#include "velmora/json.hpp"

namespace {

namespace json = velmora::json;

// A cut of the messages from the pages, with the tag among a dozen spellings.
struct Hello {
    std::uint32_t protocol_version = 0;
};

// The object keys and names listed for each type are all the shown code says about how a message
// is spelled in a line, and each member keeps the value it is given here when a line leaves it
// out.
constexpr auto json_variant(json::Of<Hello>) {
    return json::variant("hello", "Hello", json::field("protocol_version", &Hello::protocol_version));
}

struct AppHello {
    std::uint32_t protocol_version = 0;
};

constexpr auto json_variant(json::Of<AppHello>) {
    return json::variant("app_hello", "AppHello", json::field("protocol_version", &AppHello::protocol_version));
}

struct SetDevicePixelRatio {
    double ratio = 1;
};

constexpr auto json_variant(json::Of<SetDevicePixelRatio>) {
    return json::variant("set_device_pixel_ratio", "SetDevicePixelRatio", json::field("ratio", &SetDevicePixelRatio::ratio));
}

struct FocusApp {
    std::string app_id;
};

constexpr auto json_variant(json::Of<FocusApp>) { return json::variant("focus_app", "FocusApp", json::field("app_id", &FocusApp::app_id)); }

struct FocusChrome {
};

constexpr auto json_variant(json::Of<FocusChrome>) { return json::unit_variant("focus_chrome", "FocusChrome"); }

struct CloseApp {
    std::string app_id;
};

constexpr auto json_variant(json::Of<CloseApp>) { return json::variant("close_app", "CloseApp", json::field("app_id", &CloseApp::app_id)); }

struct PointerMotion {
    std::string app_id;
    double x = 0;
    double y = 0;
    bool moved = false;
};

constexpr auto json_variant(json::Of<PointerMotion>) {
    return json::variant("pointer_motion", "PointerMotion", json::field("app_id", &PointerMotion::app_id),
                         json::field("x", &PointerMotion::x), json::field("y", &PointerMotion::y),
                         json::field("moved", &PointerMotion::moved));
}

struct PointerLeave {
    std::string app_id;
};

constexpr auto json_variant(json::Of<PointerLeave>) {
    return json::variant("pointer_leave", "PointerLeave", json::field("app_id", &PointerLeave::app_id));
}

struct PointerButton {
    std::string app_id;
    std::uint32_t button = 0;
    bool pressed = false;
};

constexpr auto json_variant(json::Of<PointerButton>) {
    return json::variant("pointer_button", "PointerButton", json::field("app_id", &PointerButton::app_id),
                         json::field("button", &PointerButton::button), json::field("pressed", &PointerButton::pressed));
}

struct Key {
    std::string app_id;
    std::uint32_t keycode = 0;
    bool pressed = false;
};

constexpr auto json_variant(json::Of<Key>) {
    return json::variant("key", "Key", json::field("app_id", &Key::app_id), json::field("keycode", &Key::keycode),
                         json::field("pressed", &Key::pressed));
}

struct Lock {
};

constexpr auto json_variant(json::Of<Lock>) { return json::unit_variant("lock", "Lock"); }

struct Activity {
};

constexpr auto json_variant(json::Of<Activity>) { return json::unit_variant("activity", "Activity"); }

// Twelve alternatives; the inherited constructors let any one of them be assigned or built
// straight into the message.
struct ChromeMessage : std::variant<Hello, AppHello, SetDevicePixelRatio, FocusApp, FocusChrome, CloseApp, PointerMotion,
                                    PointerLeave, PointerButton, Key, Lock, Activity> {
    using variant::variant;
};

// The line's "type" key, as in motion_line and presented_line, is what picks the alternative.
constexpr auto json_tagged(json::Of<ChromeMessage>) { return json::tagged("type", "ChromeMessage"); }


// A cut of the messages to the pages.
struct AppCursor {
    std::string app_id;
    std::string cursor;
};

constexpr auto json_variant(json::Of<AppCursor>) {
    return json::variant("app_cursor", "AppCursor", json::field("app_id", &AppCursor::app_id), json::field("cursor", &AppCursor::cursor));
}

struct AppPresented {
    std::string app_id;
};

constexpr auto json_variant(json::Of<AppPresented>) {
    return json::variant("app_presented", "AppPresented", json::field("app_id", &AppPresented::app_id));
}

struct AppSuspended {
    std::string app_id;
    bool suspended = false;
};

constexpr auto json_variant(json::Of<AppSuspended>) {
    return json::variant("app_suspended", "AppSuspended", json::field("app_id", &AppSuspended::app_id),
                         json::field("suspended", &AppSuspended::suspended));
}

// Three alternatives, so presented_line is read against a much shorter list than motion_line.
struct HostMessage : std::variant<AppCursor, AppPresented, AppSuspended> {
    using variant::variant;
};

constexpr auto json_tagged(json::Of<HostMessage>) { return json::tagged("type", "HostMessage"); }


const char* const motion_line = R"({"type":"pointer_motion","app_id":"app-1","x":512.5,"y":384.25,"moved":true})";
const char* const presented_line = R"({"type":"app_presented","app_id":"app-3"})";

template <class T>
void read_line(benchmark::State& state, const char* line) {
    // Every iteration reads the whole line afresh, and DoNotOptimize keeps the result, so the
    // parse cannot be dropped as unused.
    for (auto _ : state) {
        auto r = json::read<T>(line);
        if (!r) state.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(r);
    }
}

template <class T>
void write_line(benchmark::State& state, const char* line) {
    // The line is read once, outside the timed loop, so only the writing is timed; a failed read
    // skips the benchmark before the loop starts.
    auto r = json::read<T>(line);
    if (!r) {
        state.SkipWithError(r.error().to_string().c_str());
        return;
    }
    std::string out;
    for (auto _ : state) {
        // Clearing leaves the string's storage in place, so after the first pass the writes are
        // timed without the string growing.
        out.clear();
        json::write(out, *r);
        benchmark::DoNotOptimize(out.data());
    }
    // out holds the last pass, so a writer that loses or reorders anything on the round trip marks
    // the run as skipped rather than reporting a time.
    if (out != line) state.SkipWithError("the line written differs from the line read");
}

void BM_read_pointer_motion(benchmark::State& state) { read_line<ChromeMessage>(state, motion_line); }
void BM_write_pointer_motion(benchmark::State& state) { write_line<ChromeMessage>(state, motion_line); }
void BM_read_app_presented(benchmark::State& state) { read_line<HostMessage>(state, presented_line); }
void BM_write_app_presented(benchmark::State& state) { write_line<HostMessage>(state, presented_line); }
BENCHMARK(BM_read_pointer_motion);
BENCHMARK(BM_write_pointer_motion);
BENCHMARK(BM_read_app_presented);
BENCHMARK(BM_write_app_presented);

// 16 MiB of text: base64-like ASCII, as the byte data the link carries, or prose with one
// non-ASCII letter in about every twelve characters.
constexpr std::size_t big = std::size_t{16} << 20;

std::string big_text(bool prose) {
    const char* const base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve(big);
    // A fixed seed gives the same text on every run, so figures from different runs describe the
    // same bytes.
    std::uint32_t seed = 12345;
    while (s.size() < big) {
        // A linear congruential step, wrapping modulo 2^32 through unsigned arithmetic.
        seed = seed * 1664525u + 1013904223u;
        // The size check adds the two-byte letter only when both bytes fit. With s.size() at big -
        // 1, the pair would give big + 1, so one ASCII byte is added instead and the text ends at
        // exactly 16777216 bytes without a split letter.
        if (prose && seed % 12 == 0 && s.size() + 2 <= big) s += "\xC3\xA9";
        else s += prose ? "velmora text "[seed >> 28 & 7] : base64[seed >> 26];
    }
    return s;
}

void BM_memcpy_16MiB(benchmark::State& state) {
    std::string from = big_text(false);
    std::string to(from.size(), '\0');
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        // ClobberMemory makes the copied bytes count as written, so the copy cannot be removed;
        // the bytes processed give a throughput to set beside the string reads and writes.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * from.size()));
}

void read_string(benchmark::State& state, bool prose) {
    std::string line;
    // The encoded line is built once, outside the loop, and only reading it back is timed.
    json::write(line, big_text(prose));
    for (auto _ : state) {
        auto r = json::read<std::string>(line);
        if (!r) state.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(r);
    }
    // This counts the encoded line's length, quotes and escapes included, while write_string
    // counts the raw text. The two throughputs therefore rest on different byte counts whenever
    // encoding changes the length.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

void write_string(benchmark::State& state, bool prose) {
    std::string s = big_text(prose);
    std::string out;
    for (auto _ : state) {
        out.clear();
        json::write(out, s);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

void BM_read_string_16MiB(benchmark::State& state) { read_string(state, false); }
void BM_write_string_16MiB(benchmark::State& state) { write_string(state, false); }
void BM_read_prose_16MiB(benchmark::State& state) { read_string(state, true); }
void BM_write_prose_16MiB(benchmark::State& state) { write_string(state, true); }
// One pass over 16 MiB takes long enough that milliseconds read better than the default unit.
BENCHMARK(BM_memcpy_16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_string_16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_string_16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_prose_16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_prose_16MiB)->Unit(benchmark::kMillisecond);

}  // namespace

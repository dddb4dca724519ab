// The shell-link records on their hot lines and on the largest one: a page's pointer motion and
// key read by the compositor and written by the launcher, a presented frame written by the
// compositor and read by the launcher, and open dialogs holding a 10 MB frozen-desk picture.
// Beside each time: the heap allocations and bytes one read or write makes. A write goes into a
// reused output reserved beforehand, so the bytes it allocates are copies the writer makes on the
// side; a write of the big message must not allocate anything near the picture's size.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "velmora/json/io.hpp"
#include "velmora/protocol/chrome_message.hpp"
#include "velmora/protocol/host_message.hpp"
#include "velmora/protocol/launcher_link.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace {

std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> allocated_bytes{0};

}  // namespace

// Every allocation of the program is counted; the benchmarks run on one thread.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    allocated_bytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace json = velmora::json;
using velmora::protocol::ChromeMessage;
using velmora::protocol::HostMessage;
namespace protocol = velmora::protocol;

// Runs `once` a single time outside the timed loop and puts the allocations it made beside the
// benchmark's time.
template <class F>
double count_allocations(benchmark::State& state, F&& once) {
    const std::uint64_t calls = allocations.load();
    const std::uint64_t bytes = allocated_bytes.load();
    once();
    const double allocated = static_cast<double>(allocated_bytes.load() - bytes);
    state.counters["allocs"] = static_cast<double>(allocations.load() - calls);
    state.counters["alloc_bytes"] = allocated;
    return allocated;
}

const std::string motion_line =
    R"({"type":"pointer_motion","app_id":"app-1","x":512.5,"y":384.25,"moved":true})";
const std::string key_line = R"({"type":"key","app_id":"app-1","keycode":30,"pressed":true})";
const std::string presented_line = R"({"type":"app_presented","app_id":"app-3"})";

// The compositor reading a page's line.
void read_page_line(benchmark::State& state, const std::string& line) {
    count_allocations(state, [&] { benchmark::DoNotOptimize(json::read<ChromeMessage>(line)); });
    for (auto _ : state) {
        auto r = json::read<ChromeMessage>(line);
        if (!r) state.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(r);
    }
}

// Writes the message again and again into one reused output, reserved beforehand, so whatever
// a write allocates is made on the side; the text must be `line`. Gives the bytes one write
// allocates.
template <class M>
double write_line(benchmark::State& state, const M& message, const std::string& line) {
    std::string out;
    out.reserve(line.size() + 64);
    const double allocated = count_allocations(state, [&] { json::write(out, message); });
    for (auto _ : state) {
        out.clear();
        json::write(out, message);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != line) state.SkipWithError("the line written differs from the expected line");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
    return allocated;
}

// Gives the bytes one read allocates.
template <class Decode>
double read_desktop_line(benchmark::State& state, const std::string& line, Decode decode) {
    const double allocated = count_allocations(state, [&] { benchmark::DoNotOptimize(decode(line)); });
    for (auto _ : state) {
        auto r = decode(line);
        if (!r) state.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
    return allocated;
}

void BM_read_pointer_motion(benchmark::State& state) { read_page_line(state, motion_line); }
void BM_write_pointer_motion(benchmark::State& state) {
    write_line(state, ChromeMessage{ChromeMessage::PointerMotion{"app-1", 512.5, 384.25, true}}, motion_line);
}
void BM_read_key(benchmark::State& state) { read_page_line(state, key_line); }
void BM_write_key(benchmark::State& state) {
    write_line(state, ChromeMessage{ChromeMessage::Key{"app-1", 30, true}}, key_line);
}
void BM_write_app_presented(benchmark::State& state) {
    write_line(state, HostMessage{HostMessage::AppPresented{"app-3"}}, presented_line);
}
void BM_read_app_presented_launcher(benchmark::State& state) {
    read_desktop_line(state, presented_line, protocol::decode_host_message);
}
BENCHMARK(BM_read_pointer_motion);
BENCHMARK(BM_write_pointer_motion);
BENCHMARK(BM_read_key);
BENCHMARK(BM_write_key);
BENCHMARK(BM_write_app_presented);
BENCHMARK(BM_read_app_presented_launcher);

// ---- a screenshot dialog holding a 10 MB picture of the desk --------------------------------

constexpr std::size_t frame_bytes = 10'000'000;

std::string frame_url() {
    const char* const base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string url = "data:image/png;base64,";
    url.reserve(frame_bytes);
    std::uint32_t seed = 12345;
    while (url.size() < frame_bytes) {
        seed = seed * 1664525u + 1013904223u;
        url += base64[seed >> 26];
    }
    return url;
}

HostMessage screenshot_dialog() {
    protocol::FrozenDesk desk{
        .frame = frame_url(),
        .width = 3840,
        .height = 2160,
        .monitors = {protocol::ShotArea{.name = "DP-1", .description = "Office screen", .area = {0, 0, 3840, 2160}}},
        .windows = {protocol::ShotWindow{.id = "app-1", .title = "Notes", .app_id = "org.example.Notes"}},
        .desk = protocol::DeskRect{.position = {0, 0}, .size = {3840, 2160}},
    };
    return HostMessage::PortalRequests{
        .items = {protocol::PortalRequest{.id = 7,
                                          .app_id = "org.example.Capture",
                                          .kind = protocol::PortalKind::Screenshot{std::move(desk)}}}};
}

const HostMessage& big_message() {
    static const HostMessage message = screenshot_dialog();
    return message;
}

const std::string& big_line() {
    static const std::string line = json::to_string(big_message());
    return line;
}

// How many pictures' worth of bytes one write or read allocated.
void BM_write_portal_requests_10MB(benchmark::State& state) {
    const double allocated = write_line(state, big_message(), big_line());
    state.counters["frame_copies"] = allocated / static_cast<double>(frame_bytes);
}
void BM_read_portal_requests_10MB_launcher(benchmark::State& state) {
    const double allocated = read_desktop_line(state, big_line(), protocol::decode_host_message);
    state.counters["frame_copies"] = allocated / static_cast<double>(frame_bytes);
}
void BM_read_portal_requests_10MB_plain(benchmark::State& state) {
    const double allocated =
        read_desktop_line(state, big_line(), [](const std::string& line) { return json::read<HostMessage>(line); });
    state.counters["frame_copies"] = allocated / static_cast<double>(frame_bytes);
}
BENCHMARK(BM_write_portal_requests_10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_portal_requests_10MB_launcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_portal_requests_10MB_plain)->Unit(benchmark::kMillisecond);

}  // namespace

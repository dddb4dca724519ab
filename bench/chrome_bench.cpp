// The shell link's two hot roads: a broadcast from the outbound channel through the writer thread
// to 1 and to 8 agreed pages, beside the same line written straight to as many socket pairs;
// and a page's line through its reader thread to the event loop's handler. Then what a page
// that sends 16 MiB lines costs everyone else: a Wayland client's round trips through the
// running compositor meanwhile, beside the same client's round trips with the page idle.
#include <benchmark/benchmark.h>
#include <wayland-client.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velmora/compositor/chrome/chrome_connection.hpp"
#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/host/ipc.hpp"
#include "bench_support.hpp"
#include "program_support.hpp"

namespace {

using namespace velmora;
using namespace velmora::compositor;
using Clock = std::chrono::steady_clock;

const protocol::HostMessage told = protocol::HostMessage::FocusChanged{"app-12"};

// Reads a socket until it closes, counting the lines.
struct CountingPage {
    explicit CountingPage(int fd) : fd(fd) {
        reader = std::thread([this] {
            char chunk[65536];
            for (;;) {
                const ssize_t got = ::recv(this->fd, chunk, sizeof chunk, 0);
                if (got <= 0) return;
                lines.fetch_add(std::count(chunk, chunk + got, '\n'), std::memory_order_relaxed);
            }
        });
    }
    ~CountingPage() {
        ::shutdown(fd, SHUT_RDWR);
        reader.join();
        ::close(fd);
    }
    void wait_for(std::int64_t count) const {
        while (lines.load(std::memory_order_relaxed) < count) std::this_thread::yield();
    }
    int fd;
    std::atomic<std::int64_t> lines{0};
    std::thread reader;
};

std::pair<int, int> socket_pair() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    return {ends[0], ends[1]};
}

// A hub whose writer thread serves `count` agreed pages; it lives as long as the process.
struct Desk {
    explicit Desk(int count) {
        auto [requests, unused] = channel<ClientRequest>();
        auto [hub_made, receiver] =
            ChromeHub::create(std::move(requests), 2, "wayland-1", 0, Portals("wayland-1", {}, {}));
        hub = hub_made;
        for (int i = 0; i < count; ++i) {
            auto [ours, theirs] = socket_pair();
            auto writer = std::make_shared<ChromeWriter>(OwnedFd(ours));
            hub->chromes.with([&writer](std::vector<Chrome>& list) { list.push_back(Chrome{writer, false}); });
            pages.push_back(std::make_unique<CountingPage>(theirs));
        }
        std::thread([receiver = std::move(receiver), hub = hub]() mutable {
            serve_outbound(std::move(receiver), std::move(hub));
        }).detach();
    }
    std::shared_ptr<ChromeHub> hub;
    std::vector<std::unique_ptr<CountingPage>> pages;
    std::int64_t sent = 0;
};

constexpr std::int64_t batch = 1000;

void BM_BroadcastToPages(benchmark::State& state) {
    static Desk one(1);
    static Desk eight(8);
    Desk& desk = state.range(0) == 1 ? one : eight;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i) desk.hub->tell(told);
        desk.sent += batch;
        for (const auto& page : desk.pages) page->wait_for(desk.sent);
    }
    // Lines each page received per second.
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["lines_to_all_pages"] =
        benchmark::Counter(static_cast<double>(state.iterations() * batch * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BroadcastToPages)->Arg(1)->Arg(8)->UseRealTime();

void BM_BareSocketPairWrite(benchmark::State& state) {
    auto [ours, theirs] = socket_pair();
    CountingPage page(theirs);
    std::int64_t sent = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i) {
            const std::string line = host::to_line(told);
            if (::send(ours, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) std::abort();
        }
        sent += batch;
        page.wait_for(sent);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    ::close(ours);
}
BENCHMARK(BM_BareSocketPairWrite)->UseRealTime();

// The two side by side in one run, batch after batch: a line told to the pages through the hub
// and its writer thread, and the same line encoded and written straight to as many socket pairs
// as there are pages; the time of each per line, and their ratio.
void BM_BroadcastBesideBareWrite(benchmark::State& state) {
    static Desk one(1);
    static Desk eight(8);
    Desk& desk = state.range(0) == 1 ? one : eight;
    std::vector<int> ours;
    std::vector<std::unique_ptr<CountingPage>> bare_pages;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        auto [mine, theirs] = socket_pair();
        ours.push_back(mine);
        bare_pages.push_back(std::make_unique<CountingPage>(theirs));
    }
    std::int64_t sent = 0;
    Clock::duration told_for{}, written_for{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::int64_t i = 0; i < batch; ++i) desk.hub->tell(told);
        desk.sent += batch;
        for (const auto& each : desk.pages) each->wait_for(desk.sent);
        const auto told_at = Clock::now();
        for (std::int64_t i = 0; i < batch; ++i) {
            const std::string line = host::to_line(told);
            for (const int fd : ours)
                if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
                    std::abort();
        }
        sent += batch;
        for (const auto& each : bare_pages) each->wait_for(sent);
        written_for += Clock::now() - told_at;
        told_for += told_at - start;
    }
    for (const int fd : ours) ::close(fd);
    const double lines = static_cast<double>(state.iterations() * batch);
    const double told_ns = std::chrono::duration<double, std::nano>(told_for).count() / lines;
    const double written_ns = std::chrono::duration<double, std::nano>(written_for).count() / lines;
    state.counters["broadcast_ns_per_line"] = told_ns;
    state.counters["socketpairs_ns_per_line"] = written_ns;
    state.counters["ratio"] = told_ns / written_ns;
}
BENCHMARK(BM_BroadcastBesideBareWrite)->Arg(1)->Arg(8)->UseRealTime();

// From the moment a page writes a line to the moment the event loop's handler has its request.
void BM_PageLineToLoop(benchmark::State& state) {
    auto loop = std::move(EventLoop::create()).value();
    auto [requests, from_pages] = channel<ClientRequest>();
    // Nothing reads the outbound channel: the focus never changes here, so nothing goes out.
    auto [hub, outbound] = ChromeHub::create(std::move(requests), 2, "wayland-1", 0, Portals("wayland-1", {}, {}));
    Clock::time_point handled;
    auto registration = std::move(loop.insert_channel<ClientRequest>(std::move(from_pages),
                                                                     [&](ChannelEvent<ClientRequest>) -> Handled {
                                                                         handled = Clock::now();
                                                                         loop.stop();
                                                                         return Unit{};
                                                                     }).value());
    auto [ours, theirs] = socket_pair();
    const OwnedFd page(theirs);
    auto writer = std::make_shared<ChromeWriter>(OwnedFd(::fcntl(ours, F_DUPFD_CLOEXEC, 0)));
    // The page's own reader hands the loop its requests, as in the compositor.
    serve_chrome(hub, OwnedFd(ours), writer, std::make_shared<PageCounts>());

    const std::string line = "{\"type\":\"activity\"}\n";
    std::vector<double> samples;
    for (auto _ : state) {
        const auto sent = Clock::now();
        if (::send(page.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            std::abort();
        if (!loop.run([] {})) std::abort();
        samples.push_back(std::chrono::duration<double, std::micro>(handled - sent).count());
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&samples](double share) {
        return samples.empty() ? 0.0 : samples[static_cast<std::size_t>(share * static_cast<double>(samples.size() - 1))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}
BENCHMARK(BM_PageLineToLoop)->UseRealTime();

// Lines just short of the 16 MiB a page may send, each of a kind that reaches the loop or its
// log: a list of two million numbers, a command of four million words, a window name of 16 MiB
// and a line that does not parse.
std::vector<std::string> long_lines() {
    constexpr std::size_t size = (std::size_t{16} << 20) - 64;
    const auto filled = [](std::string head, const std::string& each, const std::string& tail) {
        while (head.size() + each.size() + tail.size() < size) head += each;
        head.pop_back();  // the last separator
        return head + tail + "\n";
    };
    return {filled(R"({"type":"dismiss_notifications","ids":[)", "1234567,", "]}"),
            filled(R"({"type":"spawn","command":[)", R"("x",)", "]}"),
            R"({"type":"pointer_motion","app_id":")" + std::string(size - 80, 'a') + R"(","x":1,"y":1,"moved":true})" "\n",
            filled(R"({"type":"nope","n":[)", "1234567,", "]}")};
}

// The compositor's resident memory, in MiB.
double resident_mib(pid_t pid) {
    const std::string status = bench::contents_of("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0.0 : std::stod(status.substr(at + 6)) / 1024.0;
}

// A connection that said hello, whose lines a thread of its own reads and drops.
class DrainedPage {
public:
    explicit DrainedPage(const std::string& socket) : fd_(bench::connect_unix(socket)) {
        if (!fd_.valid() || !bench::write_all(fd_.get(), "{\"type\":\"hello\",\"protocol_version\":1}\n")) return;
        draining_ = std::thread([fd = fd_.get()] {
            char chunk[65536];
            while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
            }
        });
    }
    ~DrainedPage() {
        ::shutdown(fd_.get(), SHUT_RDWR);
        if (draining_.joinable()) draining_.join();
    }
    bool valid() const { return draining_.joinable(); }
    int fd() const { return fd_.get(); }

private:
    OwnedFd fd_;
    std::thread draining_;
};

// Round trips of one client, a few milliseconds apart, in milliseconds: `count` of them, and
// more until `until` says enough.
std::vector<double> round_trips(wl_display* display, int count, const std::function<bool()>& until = [] { return true; }) {
    std::vector<double> taken;
    for (int i = 0; i < count || !until(); ++i) {
        const auto start = Clock::now();
        if (wl_display_roundtrip(display) < 0) break;
        taken.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    std::sort(taken.begin(), taken.end());
    return taken;
}

double at_share(const std::vector<double>& sorted, double share) {
    return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))];
}

void BM_RoundTripWhileAPageSendsLongLines(benchmark::State& state) {
    bench::TempFolder folder;
    const std::string runtime = folder.at("runtime");
    const std::string home = folder.at("home");
    std::filesystem::create_directory(runtime);
    std::filesystem::create_directory(home);
    ::chmod(runtime.c_str(), 0700);
    const std::string session = folder.at("session.json");
    const std::string chrome = folder.at("chrome.sock");
    bench::Child compositor({VELMORA_COMPOSITOR_PROGRAM, "--session", session, "--chrome-socket", chrome},
                            {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + home, "PATH=/usr/bin:/bin"}, "/dev/null", false);
    std::string display_name;
    for (const auto until = Clock::now() + std::chrono::seconds(10); display_name.empty() && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        display_name = bench::string_in(bench::contents_of(session), "wayland_display");
    }
    DrainedPage shell(chrome);
    wl_display* display = display_name.empty() ? nullptr : wl_display_connect((runtime + "/" + display_name).c_str());
    if (!compositor.started() || display == nullptr || !shell.valid()) {
        state.SkipWithError("the compositor did not come up");
        return;
    }
    const std::vector<std::string> lines = long_lines();
    constexpr int trips = 300;
    constexpr std::size_t long_line_count = 16;
    std::vector<double> idle, flooded;
    double rss_before = 0, rss_after = 0;
    std::size_t sent = 0;
    for (auto _ : state) {
        idle = round_trips(display, trips);
        rss_before = resident_mib(compositor.pid());
        // A client that says no hello hears only its own answers, and need not read meanwhile.
        const OwnedFd flood = bench::connect_unix(chrome);
        std::atomic<bool> flooding{true};
        std::atomic<std::size_t> written{0};
        std::thread writing([&] {
            for (std::size_t i = 0; flooding.load() && bench::write_all(flood.get(), lines[i % lines.size()]); ++i)
                written.fetch_add(1);
        });
        flooded = round_trips(display, trips, [&] { return written.load() >= long_line_count; });
        flooding = false;
        writing.join();
        sent = written.load();
        // The answer to a line sent after them says every long line was handled; what they took
        // is given back by then.
        bench::write_all(flood.get(), R"({"type":"system_request","id":1,"request":{"call":"stat","path":"/"}})" "\n");
        bench::Lines answers(flood.get());
        if (!answers.until(R"({"type":"system_reply")", std::chrono::minutes(5)))
            state.SkipWithError("the lines were never handled");
        wl_display_roundtrip(display);
        rss_after = resident_mib(compositor.pid());
    }
    wl_display_disconnect(display);
    state.counters["idle_p50_ms"] = at_share(idle, 0.50);
    state.counters["idle_p99_ms"] = at_share(idle, 0.99);
    state.counters["long_lines_p50_ms"] = at_share(flooded, 0.50);
    state.counters["long_lines_p99_ms"] = at_share(flooded, 0.99);
    state.counters["long_lines_max_ms"] = flooded.empty() ? 0.0 : flooded.back();
    state.counters["lines_of_16MiB"] = static_cast<double>(sent);
    state.counters["rss_before_MiB"] = rss_before;
    state.counters["rss_after_MiB"] = rss_after;
}
BENCHMARK(BM_RoundTripWhileAPageSendsLongLines)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

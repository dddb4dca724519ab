// The shell link's two hot roads: a broadcast from the outbound channel through the writer thread
// to 1 and to 8 agreed pages, beside the same line written straight to as many socket pairs;
// and a page's line through its reader thread to the event loop's handler.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velmora/compositor/chrome/chrome_connection.hpp"
#include "velmora/compositor/chrome/chrome_pages.hpp"
#include "velmora/compositor/chrome/page_inbox.hpp"
#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/host/ipc.hpp"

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
    // The loop reads the page, as in the compositor.
    ChromePages pages(loop, hub, [&](ClientRequest) {
        handled = Clock::now();
        loop.stop();
    });
    auto [to_pages, arriving] = channel<PageArrival>();
    auto reading = std::move(loop.insert_channel<PageArrival>(std::move(arriving),
                                                              [&pages](ChannelEvent<PageArrival> event) -> Handled {
                                                                  if (auto* arrival = std::get_if<PageArrival>(&event))
                                                                      pages.take(std::move(*arrival));
                                                                  return Unit{};
                                                              }).value());
    serve_chrome(hub, OwnedFd(ours), writer, std::make_shared<PageCounts>(), to_pages);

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

}  // namespace

// 100 MiB of a process's output, once read straight from a pipe and once relayed by the system
// bridge to a page over a socket, as base64 events queued for the page.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "velmora/host/ipc.hpp"
#include "velmora/host/page_queue.hpp"
#include "velmora/host/system/system.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t total = 100u << 20;
const std::string command = "head -c " + std::to_string(total) + " /dev/zero";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double plain_pipe() {
    const auto start = Clock::now();
    FILE* out = ::popen(command.c_str(), "r");
    std::size_t got = 0;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) got += n;
    ::pclose(out);
    if (got != total) std::fprintf(stderr, "the pipe gave %zu bytes\n", got);
    return seconds_since(start);
}

double through_the_bridge() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    const int page_end = fds[0];
    const int bridge_end = fds[1];
    auto queue = std::make_shared<velmora::host::PageQueue>(
        [bridge_end](std::string_view line) {
            while (!line.empty()) {
                const ssize_t took = ::send(bridge_end, line.data(), line.size(), MSG_NOSIGNAL);
                if (took <= 0) return false;
                line.remove_prefix(static_cast<std::size_t>(took));
            }
            return true;
        },
        [] {}, velmora::host::page_queue_limit);
    velmora::host::SystemHooks hooks;
    hooks.reply = [queue](velmora::protocol::HostMessage message) { queue->post(velmora::host::to_line(message)); };
    hooks.wait_for_room = [queue] { queue->wait_for_room(); };
    hooks.home = "/";
    const auto start = Clock::now();
    std::size_t encoded = 0;
    std::thread page([&] {
        // The page reads lines until the process's end; base64 carries three bytes in four.
        std::string pending;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(page_end, buffer, sizeof buffer);
            if (got <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t feed;
            while ((feed = pending.find('\n')) != std::string::npos) {
                const std::string_view line(pending.data(), feed);
                if (line.find("\"system_end\"") != std::string_view::npos) return;
                const std::size_t data = line.find("\"data\":\"");
                if (data != std::string_view::npos) encoded += line.size() - data - 10;
                pending.erase(0, feed + 1);
            }
        }
    });
    {
        velmora::host::System system(std::move(hooks));
        system.handle(1, velmora::protocol::SystemRequest::Spawn{{"sh", "-c", command}, std::nullopt, {}, false});
        page.join();
    }
    const double took = seconds_since(start);
    if (encoded / 4 * 3 < total - 2) std::fprintf(stderr, "the page got about %zu bytes\n", encoded / 4 * 3);
    ::close(page_end);
    ::close(bridge_end);
    return took;
}

}  // namespace

int main() {
    const double mib = static_cast<double>(total) / (1 << 20);
    const double pipe = plain_pipe();
    const double bridge = through_the_bridge();
    std::printf("plain pipe:          %.0f MiB in %.3f s, %.0f MiB/s\n", mib, pipe, mib / pipe);
    std::printf("bridge to a page:    %.0f MiB in %.3f s, %.0f MiB/s (%.1fx the pipe's time)\n", mib, bridge,
                mib / bridge, bridge / pipe);
    return 0;
}

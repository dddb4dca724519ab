// How long a control request takes from `ask` to its response: which_shell, 10k one after the
// other and 100 at once; and one exchange on the engine's command socket against the stand-in
// engine, beside a bare round trip of a line over a Unix socket to an echoing thread.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "engine_commands.hpp"
#include "velmora/invariant.hpp"
#include "velmora/launch/command_socket.hpp"
#include "velmora/launch/control_socket.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

// Times one which_shell request from just before ask to its checked answer, in nanoseconds; an
// error or no answer within five seconds stops the whole bench through check instead of adding a
// sample.
std::int64_t one_which_shell(const std::filesystem::path& socket) {
    const auto start = Clock::now();
    auto r = launch::control_socket::ask(socket, launch::control::requests::WhichShell{}, std::chrono::seconds(5));
    check(r.ok(), "the desktop answers which_shell");
    return bench::nanos_since(start);
}

}  // namespace

int main() {
    bench::TempFolder folder;
    const std::filesystem::path socket = folder.at("velmora-ipc.sock");
    const std::filesystem::path engine_socket = folder.at("command.sock");
    // The asks below need both steps done first: take binds the control socket at this path, and
    // answering starts serving requests on its listener.
    auto control = launch::control_socket::take(socket);
    check(control.ok(), "the control socket is taken");
    launch::control::AnsweringContext context{
        std::make_shared<launch::control::ServedShell>(launch::control::Shell{"/s", "shell.js"}, engine_socket),
        std::make_shared<const launch::control::SettingsFiles>(), engine_socket, folder.at("chrome.sock")};
    check(launch::control_socket::answering(control->listener(), context).ok(), "the control socket answers");

    std::vector<std::int64_t> sequential;
    for (int i = 0; i < 10'000; ++i) sequential.push_back(one_which_shell(socket));
    bench::print_percentiles("which_shell, 10k one after the other", sequential);

    constexpr int clients = 100, rounds = 20;
    // Sized to all 2000 samples up front so that no thread resizes it; each thread writes only its
    // own slots at c * rounds + r, so client 3 in round 7 lands at 67.
    std::vector<std::int64_t> concurrent(clients * rounds);
    // Every thread calls arrive_and_wait once per round, so no request of a round goes out until
    // all 100 clients have arrived.
    std::barrier start_together(clients);
    {
        // The jthreads join when this block ends, so concurrent is complete before it is printed.
        std::vector<std::jthread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                for (int r = 0; r < rounds; ++r) {
                    start_together.arrive_and_wait();
                    concurrent[c * rounds + r] = one_which_shell(socket);
                }
            });
        }
    }
    bench::print_percentiles("which_shell, 100 at once (20 rounds)", concurrent);

    testing_engine::CommandServer engine(engine_socket);
    std::vector<std::int64_t> exchanges;
    for (int i = 0; i < 5'000; ++i) {
        const auto start = Clock::now();
        check(launch::command_socket::disable_while_typing(engine_socket, std::nullopt, std::chrono::seconds(5)).ok(),
              "the stand-in engine answers");
        exchanges.push_back(bench::nanos_since(start));
    }
    bench::print_percentiles("command socket: disable_while_typing, connect to reply", exchanges);

    // The same exchange without any of the record work: connect, one line each way, close,
    // against a thread that answers every connection itself.
    const std::filesystem::path echo_socket = folder.at("echo.sock");
    // Only the listener is used here; the echo thread below accepts and answers each connection
    // itself.
    auto echo_control = launch::control_socket::take(echo_socket);
    check(echo_control.ok(), "the echo socket is taken");
    std::atomic<bool> done = false;
    // The thread checks done only after finishing a connection, so done is set before the last
    // exchange; after echoing that one the loop ends and the jthread can be joined at the end of
    // main.
    std::jthread echo([&] {
        while (!done) {
            OwnedFd connection(::accept4(echo_control->listener(), nullptr, nullptr, SOCK_CLOEXEC));
            auto line = launch::line_socket::read_line(connection.get());
            if (line) (void)launch::line_socket::write_all(connection.get(), *line);
        }
    });
    const std::string line = "{\"type\":\"disable_while_typing\",\"version\":1}\n";
    std::vector<std::int64_t> bare;
    for (int i = 0; i < 5'000; ++i) {
        if (i == 4'999) done = true;
        const auto start = Clock::now();
        // Each exchange opens a fresh socket and connects, so connecting is part of every sample,
        // as it is for the command socket above.
        auto socket_fd = launch::line_socket::stream_socket();
        check(socket_fd.ok() && launch::line_socket::connect(socket_fd->get(), echo_socket).ok(), "the echo answers");
        check(launch::line_socket::write_all(socket_fd->get(), line).ok(), "the line is written");
        check(launch::line_socket::read_line(socket_fd->get()).ok(), "the line comes back");
        bare.push_back(bench::nanos_since(start));
    }
    bench::print_percentiles("bare Unix socket: connect, one line there and back", bare);
    return 0;
}

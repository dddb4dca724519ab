// chrome: the stand-in for the engine program the launcher starts. It takes the engine's
// switches, listens on its command socket first and creates the broker socket last, by a
// rename, so that the socket's appearance means the engine is ready. It acts as the shell
// page on the compositor's chrome socket and ends on SIGTERM, removing its sockets.
//
// Test knobs, from the environment:
//   VELMORA_STAND_IN_ENGINE_LOG=<file>        appends one JSON record a line: what it was
//                                             started with, commands, hello, the splash's end,
//                                             the themes the shell page is told
//   VELMORA_STAND_IN_ENGINE_EXIT=<status>     exits with it at once, before any socket
//   VELMORA_STAND_IN_ENGINE_BROKER_DELAY_MS=<ms>  waits this long before the broker socket
//   VELMORA_STAND_IN_ENGINE_SPLASH_ENDS=no    the splash page never plays its ending
//   VELMORA_STAND_IN_ENGINE_PAGE_DELAY_MS=<ms>  the shell page joins no chrome socket before
//                                             this long has passed, as on a loaded machine
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "broker.hpp"
#include "commands.hpp"
#include "engine_state.hpp"
#include "page.hpp"
#include "velmora/thread.hpp"

namespace {

using velmora_engine::Fd;

std::optional<std::string> knob(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

Fd listening(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return Fd();
    std::memcpy(address.sun_path, path.data(), path.size());
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), 16) != 0)
        return Fd();
    return socket;
}

int refuse(const std::string& what) {
    std::fprintf(stderr, "chrome: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    return velmora::main_guarded("chrome", [&] {
        std::map<std::string, std::string> switches;
        velmora::json::Array arguments;
        for (int i = 1; i < argc; ++i) {
            std::string_view argument = argv[i];
            arguments.emplace_back(std::string(argument));
            const auto equals = argument.find('=');
            if (argument.starts_with("--") && equals != std::string_view::npos)
                switches[std::string(argument.substr(2, equals - 2))] = std::string(argument.substr(equals + 1));
        }
        Fd log_file(::open(knob("VELMORA_STAND_IN_ENGINE_LOG").value_or("/dev/null").c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        Fd broker_log(::fcntl(log_file.get(), F_DUPFD_CLOEXEC, 0));
        velmora_engine::EngineState state({switches["velmora-shell-root"], switches["velmora-shell-module"]},
                                          velmora_engine::RecordLog(std::move(log_file)));
        state.record("started", {{"pid", velmora_engine::number(std::uint64_t(::getpid()))},
                                 {"arguments", std::move(arguments)}});
        if (auto status = knob("VELMORA_STAND_IN_ENGINE_EXIT")) {
            std::fprintf(stderr, "chrome: told to exit with status %s\n", status->c_str());
            return std::atoi(status->c_str());
        }
        const std::string command_path = switches["velmora-command-socket"];
        const std::string broker_path = switches["velmora-broker-socket"];
        if (command_path.empty() || broker_path.empty()) {
            std::fprintf(stderr, "chrome: --velmora-command-socket= and --velmora-broker-socket= are required\n");
            return 2;
        }
        ::signal(SIGPIPE, SIG_IGN);
        // Every thread leaves the ending signals to the main thread's wait.
        sigset_t ending;
        sigemptyset(&ending);
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal);
        pthread_sigmask(SIG_BLOCK, &ending, nullptr);

        Fd commands = listening(command_path);
        if (!commands) return refuse("cannot listen at " + command_path);
        if (auto delay = knob("VELMORA_STAND_IN_ENGINE_BROKER_DELAY_MS"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(delay->c_str())));
        // The broker socket appears whole: bound and listening under another name first.
        const std::string fresh = broker_path + ".new";
        ::unlink(fresh.c_str());
        Fd broker_socket = listening(fresh);
        if (!broker_socket) return refuse("cannot listen at " + fresh);
        if (::rename(fresh.c_str(), broker_path.c_str()) != 0) return refuse("cannot put the broker at " + broker_path);

        int control[2];
        if (::pipe2(control, O_CLOEXEC) != 0) return refuse("cannot make the broker's control pipe");
        Fd control_read(control[0]), control_write(control[1]);
        velmora_engine::Broker broker(std::move(broker_socket), broker_path,
                                      velmora_engine::RecordLog(std::move(broker_log)));
        auto brokering = velmora::Thread::spawn("chrome-broker", [&] { broker.run(control_read.get()); });
        auto answering = velmora::Thread::spawn_detached(
            "chrome-commands", [&state, fd = commands.get()] { velmora_engine::serve_commands(state, fd); });
        std::atomic<bool> going{false};
        const velmora_engine::PageSettings page{
            switches["velmora-control-socket"], knob("VELMORA_STAND_IN_ENGINE_SPLASH_ENDS") != "no",
            std::chrono::milliseconds(std::atoll(knob("VELMORA_STAND_IN_ENGINE_PAGE_DELAY_MS").value_or("0").c_str()))};
        auto showing = velmora::Thread::spawn("chrome-page", [&] { velmora_engine::run_the_page(state, page, going); });
        if (!brokering || !answering || !showing) return refuse("cannot start a thread");

        int signal = 0;
        while (sigwait(&ending, &signal) != 0) {
        }
        state.record("ending", {{"signal", velmora_engine::number(std::uint64_t(signal))}});
        going = true;
        control_write.reset();  // the broker's end of input: it removes its socket and returns
        brokering->join();
        showing->join();
        ::shutdown(commands.get(), SHUT_RDWR);
        ::unlink(command_path.c_str());
        // Ends the way a killed engine does.
        ::signal(signal, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
        ::raise(signal);
        return 1;
    });
}

#pragma once
// A dbus-daemon of the test's own in a temporary folder, stopped by its pid at the end, and a
// way to run an outside peer (python3-dbus) against it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/dbus/connection.hpp"
#include "velmora/testing/child_process.hpp"
#include "velmora/testing/eventually.hpp"

extern char** environ;

namespace velmora::dbus::testing {

struct Ran {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
};

// Runs argv (found on PATH) to its end and returns its exit status and standard output.
inline Ran run_program(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    velmora::testing::ChildOptions options;
    options.files.dup2(pipe_fds[1], STDOUT_FILENO);
    const pid_t pid = velmora::testing::spawn_child(argv, options);
    ::close(pipe_fds[1]);
    Ran ran;
    if (pid <= 0) {
        ::close(pipe_fds[0]);
        return ran;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got > 0) {
            ran.out.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

class PrivateBus {
public:
    // type: "session" or "system" (the policy lets everybody do everything either way).
    explicit PrivateBus(const std::string& type = "session") {
        char templ[] = "/tmp/velmora-dbus-XXXXXX";
        const char* made = ::mkdtemp(templ);
        if (made == nullptr) {
            ADD_FAILURE() << "no temporary folder";
            return;
        }
        dir_ = made;
        const std::string config = dir_ + "/bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                 "Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <type>" << type << "</type>\n"
                              << "  <listen>unix:path=" << dir_ << "/socket</listen>\n"
                              << "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow user=\"*\"/>\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        velmora::testing::ChildOptions options;
        options.files.dup2(pipe_fds[1], STDOUT_FILENO);
        pid_ = velmora::testing::spawn_child({"dbus-daemon", "--config-file=" + config, "--print-address", "--nofork"},
                                             options);
        ::close(pipe_fds[1]);
        if (pid_ <= 0) {
            ::close(pipe_fds[0]);
            pid_ = -1;
            ADD_FAILURE() << "dbus-daemon could not be started";
            return;
        }
        // The address comes as the first line once the daemon listens.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + velmora::testing::patience;
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{pipe_fds[0], POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipe_fds[0]);
        if (line.find('\n') == std::string::npos) {
            ADD_FAILURE() << "dbus-daemon printed no address";
            return;
        }
        address_ = line.substr(0, line.find('\n'));
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    ~PrivateBus() {
        stop();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    const std::string& address() const { return address_; }

    // Ends the daemon now, as a crashed bus would.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    Connection connect() const {
        auto opened = Connection::open_address(address_);
        if (!opened) {
            ADD_FAILURE() << "cannot connect: " << opened.error().text();
            std::abort();
        }
        return std::move(opened).value();
    }

    // A python3-dbus peer: `script` runs with `bus` bound to a connection to this bus.
    Ran python(const std::string& script) const {
        const std::string program = "import dbus, sys\nbus = dbus.bus.BusConnection(sys.argv[1])\n" + script;
        return run_program({"/usr/bin/python3", "-c", program, address_});
    }

private:
    std::string dir_;
    std::string address_;
    pid_t pid_ = -1;
};

// Whether the name has an owner on the bus, as the bus answers it now.
inline bool has_owner(Connection& bus, const std::string& name) {
    auto answer = bus.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                            pack(name)});
    if (!answer) return false;
    auto owned = answer->read<bool>();
    return owned && std::get<0>(*owned);
}

using velmora::testing::eventually;

}  // namespace velmora::dbus::testing

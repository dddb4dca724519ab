// velmora-app-host-driver PROGRAM [ARGUMENT...]: starts PROGRAM as the engine starts an app
// host and plays the engine's side. Each line read on standard input goes out as one frame
// holding that line; the frames that come back are printed one per line, as they come. The
// driver ends when the program has ended, with its status (128 + the signal after one).
//
// Lines that begin with "!" shape the bytes themselves:
//   !length N         only the 4-byte length N, no body
//   !partial N TEXT   the length N, then TEXT alone
//   !raw TEXT         TEXT as it is, without a length
//   !pause MS         nothing for MS milliseconds
// When standard input ends, the program's input is closed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string length_of(std::uint32_t length) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

bool read_exactly(int fd, char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The bytes one input line stands for.
std::string bytes_for(const std::string& line) {
    if (line.rfind("!length ", 0) == 0) return length_of(static_cast<std::uint32_t>(std::stoul(line.substr(8))));
    if (line.rfind("!partial ", 0) == 0) {
        const auto space = line.find(' ', 9);
        const std::string text = space == std::string::npos ? "" : line.substr(space + 1);
        return length_of(static_cast<std::uint32_t>(std::stoul(line.substr(9)))) + text;
    }
    if (line.rfind("!raw ", 0) == 0) return line.substr(5);
    if (line.rfind("!pause ", 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(line.substr(7))));
        return "";
    }
    return length_of(static_cast<std::uint32_t>(line.size())) + line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: velmora-app-host-driver PROGRAM [ARGUMENT...]\n";
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    int to_host[2], from_host[2];
    if (::pipe2(to_host, O_CLOEXEC) != 0 || ::pipe2(from_host, O_CLOEXEC) != 0) return 2;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_host[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_host[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_host[0]);
    ::close(from_host[1]);
    if (spawned != 0) {
        std::cerr << "velmora-app-host-driver: cannot start " << argv[1] << ": " << std::strerror(spawned) << '\n';
        return 2;
    }

    // The frames that come back, each printed whole as soon as it is in.
    std::thread answers([fd = from_host[0]] {
        for (;;) {
            char length_bytes[4];
            if (!read_exactly(fd, length_bytes, 4)) return;
            std::uint32_t length = 0;
            std::memcpy(&length, length_bytes, 4);
            std::string body(length, '\0');
            if (!read_exactly(fd, body.data(), body.size())) return;
            body.push_back('\n');
            write_all(STDOUT_FILENO, body);
        }
    });

    for (std::string line; std::getline(std::cin, line);) {
        if (!write_all(to_host[1], bytes_for(line))) break;
    }
    ::close(to_host[1]);
    answers.join();
    ::close(from_host[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#include "velmora/launch/said.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace velmora::launch {
namespace {

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to say it
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::mutex& lock_of(int fd) {
    static std::mutex out, err;
    return fd == STDOUT_FILENO ? out : err;
}

}  // namespace

void to_stdout(std::string_view text) {
    std::lock_guard hold(lock_of(STDOUT_FILENO));
    write_all(STDOUT_FILENO, text);
}

void to_stderr(std::string_view text) {
    std::lock_guard hold(lock_of(STDERR_FILENO));
    write_all(STDERR_FILENO, text);
}

void warn(std::string_view text) { to_stderr("velmora: " + std::string(text) + "\n"); }

}  // namespace velmora::launch

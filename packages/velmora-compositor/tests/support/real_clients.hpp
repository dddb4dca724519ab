#pragma once
// Real Wayland clients against the running compositor: started in the background with their
// output in a file, watched through that file and the shell page's lines, and ended.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/chrome_page.hpp"
#include "support/running_compositor.hpp"

namespace velmora::compositor::testing {

// A client process; killed and reaped when it goes.
class RealClient {
public:
    RealClient(std::vector<std::string> argv, std::vector<std::string> environment, std::string output)
        : output_(std::move(output)) {
        pid_ = spawn_client(std::move(argv), std::move(environment), output_);
    }
    RealClient(const RealClient&) = delete;
    RealClient& operator=(const RealClient&) = delete;
    ~RealClient() {
        if (running()) end(SIGKILL);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string output() const { return contents(output_); }
    bool running() {
        if (pid_ <= 0 || status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return !status_;
    }
    // Signals the client and waits for its end; its wait status.
    int end(int signal = SIGINT) {
        if (running()) {
            ::kill(pid_, signal);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
        }
        return status_.value_or(-1);
    }
    // Waits up to `limit` for the output to satisfy `seen`.
    bool output_shows(const std::function<bool(const std::string&)>& seen,
                      std::chrono::milliseconds limit = velmora::testing::patience) const {
        return eventually([&] { return seen(output()); }, limit);
    }
    bool output_shows(const std::string& text, std::chrono::milliseconds limit = velmora::testing::patience) const {
        return output_shows([&](const std::string& all) { return all.find(text) != std::string::npos; }, limit);
    }

private:
    std::string output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The first page line of this type that `matches`, reading past others, within the limit.
inline std::optional<std::string> line_of(ChromePage& page, const std::string& type,
                                          const std::function<bool(const std::string&)>& matches = {},
                                          std::chrono::milliseconds limit = velmora::testing::patience) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        auto line = page.line(std::chrono::milliseconds(200));
        if (line && type_of(*line) == type && (!matches || matches(*line))) return line;
    }
    return std::nullopt;
}

// The first page line of this type within the limit, reading past others.
inline std::optional<std::string> line_of(ChromePage& page, const std::string& type, std::chrono::milliseconds limit) {
    return line_of(page, type, {}, limit);
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace velmora::compositor::testing

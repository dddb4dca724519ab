#pragma once
// The app host run through the driver that plays the engine's side, line by line: requests
// go in as they are said, answers and notices come back as lines, in order.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/spawn_program.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/testing/eventually.hpp"

namespace velmora::launch::testing {

inline std::string app_host_driver() {
    return std::string(VELMORA_BINARY_DIR) + "/testing/app_host_driver/velmora-app-host-driver";
}
inline std::string app_host() { return std::string(VELMORA_BINARY_DIR) + "/packages/velmora-launch/velmora-app-host"; }

class DrivenHost {
public:
    explicit DrivenHost(std::vector<std::string> environment) {
        int to_driver[2], from_driver[2];
        if (::pipe2(to_driver, O_CLOEXEC) != 0 || ::pipe2(from_driver, O_CLOEXEC) != 0) return;
        input_ = OwnedFd(to_driver[1]);
        const OwnedFd their_input(to_driver[0]), their_output(from_driver[1]);
        output_ = OwnedFd(from_driver[0]);
        pid_ = compositor::testing::spawn_program({app_host_driver(), app_host()}, std::move(environment),
                                                  {.input = their_input.get(), .output = their_output.get()});
        reader_ = std::thread([this] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(output_.get(), buffer, sizeof buffer)) > 0;) {
                std::lock_guard hold(lock_);
                out_.append(buffer, std::size_t(n));
            }
        });
    }
    ~DrivenHost() { (void)finish(); }
    DrivenHost(const DrivenHost&) = delete;
    DrivenHost& operator=(const DrivenHost&) = delete;

    bool started() const { return pid_ > 0; }

    // One request line; false when the driver is gone.
    bool say(const std::string& line) {
        const std::string bytes = line + "\n";
        return ::write(input_.get(), bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }

    // Every line that came back so far.
    std::vector<std::string> lines() {
        std::lock_guard hold(lock_);
        std::vector<std::string> found;
        std::istringstream in(out_);
        for (std::string line; std::getline(in, line);) found.push_back(line);
        return found;
    }

    // The first line from the `skip`th on that holds `text`, waiting up to `limit`.
    std::optional<std::string> line_with(const std::string& text, std::size_t skip = 0,
                                         std::chrono::milliseconds limit = velmora::testing::patience) {
        std::optional<std::string> found;
        velmora::testing::eventually([&] {
            const auto all = lines();
            for (std::size_t i = skip; i < all.size() && !found; ++i)
                if (all[i].find(text) != std::string::npos) found = all[i];
            return found.has_value();
        }, limit);
        return found;
    }

    // Closes the input and waits for the end; the driver's status.
    int finish() {
        input_ = OwnedFd();
        if (reader_.joinable()) reader_.join();
        if (pid_ <= 0) return -1;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

private:
    OwnedFd input_, output_;
    pid_t pid_ = -1;
    int status_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::string out_;
};

}  // namespace velmora::launch::testing

#pragma once
// velmora-eis-client on the caller's end of a ConnectToEIS socket, typed to line by line.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "portals/portal_bus.hpp"
#include "support/real_clients.hpp"

namespace velmora::compositor::testing {

class EisProgram {
public:
    enum class Role { sender, receiver };

    EisProgram(Role role, const dbus::UnixFd& socket, std::string output) : output_(std::move(output)) {
        // The child's copy, without close-on-exec.
        socket_ = OwnedFd(::fcntl(socket.get(), F_DUPFD, 3));
        int input[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        typed_ = OwnedFd(input[1]);
        const OwnedFd child_input(input[0]);
        pid_ = spawn_client({VELMORA_EIS_CLIENT, role == Role::sender ? "sender" : "receiver", "--fd", std::to_string(socket_.get())}, {}, output_,
                            child_input.get());
        socket_ = OwnedFd();
    }
    EisProgram(const EisProgram&) = delete;
    EisProgram& operator=(const EisProgram&) = delete;
    ~EisProgram() { end(); }

    bool started() const { return pid_ > 0; }
    void type(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(typed_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string output() const { return contents(output_); }
    // The printed lines that begin with `prefix`, once `count` of them are there (or 30 s passed).
    std::vector<std::string> lines(const std::string& prefix, std::size_t count = 1) const {
        std::vector<std::string> found;
        eventually(
            [&] {
                found.clear();
                std::istringstream text(output());
                for (std::string line; std::getline(text, line);)
                    if (line.rfind(prefix, 0) == 0) found.push_back(line);
                return found.size() >= count;
            },
            std::chrono::seconds(30));
        return found;
    }
    // A sync answered: the server's loop has handled all that reached it before the answer.
    bool round_trip() {
        const std::size_t answered = lines("ei_callback.done", 0).size();
        type("sync");
        return lines("ei_callback.done", answered + 1).size() > answered;
    }
    // Kills it: its socket closes without a goodbye.
    void end() {
        if (pid_ > 0) end_process(pid_);
        pid_ = -1;
    }

private:
    std::string output_;
    OwnedFd socket_;
    OwnedFd typed_;
    pid_t pid_ = -1;
};

}  // namespace velmora::compositor::testing

#pragma once
// A fresh folder per test, and socat replaying fixed bytes to one client of a socket.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/spawn_program.hpp"
#include "support/temp_folder.hpp"
#include "velmora/testing/eventually.hpp"

namespace velmora::launch::testing {

using compositor::testing::TempFolder;

// Waits for something to appear at `path`.
inline bool appears(const std::filesystem::path& path) {
    return velmora::testing::eventually([&] { return std::filesystem::exists(std::filesystem::symlink_status(path)); });
}

// Waits for a socket at `path` to listen: the file appears at bind, before the listen that
// lets a client in.
inline bool listening(const std::filesystem::path& path) {
    return velmora::testing::eventually([&] {
        std::ifstream table("/proc/net/unix");
        for (std::string line; std::getline(table, line);) {
            // Num RefCount Protocol Flags Type St Inode Path; flag 0x10000 marks a listener.
            std::istringstream fields(line);
            std::string number, references, protocol, flags, type, state, inode, bound;
            fields >> number >> references >> protocol >> flags >> type >> state >> inode >> bound;
            if (bound == path.string() && (std::stoul(flags, nullptr, 16) & 0x10000) != 0) return true;
        }
        return false;
    });
}

// socat listening at `socket` for one connection and answering it with the bytes of `reply`.
class Replay {
public:
    Replay(const TempFolder& folder, const std::filesystem::path& socket, const std::string& reply) {
        const std::string file = folder.at("reply-" + socket.filename().string());
        compositor::testing::put(file, reply);
        pid_ = compositor::testing::spawn_program({"socat", "UNIX-LISTEN:" + socket.string(), "SYSTEM:cat " + file}, {});
        ready_ = pid_ > 0 && listening(socket);
    }
    ~Replay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace velmora::launch::testing

#pragma once
// A fresh folder per test, and a peer replaying fixed bytes to one client of a socket.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "support/temp_folder.hpp"
#include "velmora/launch/line_socket.hpp"
#include "velmora/owned_fd.hpp"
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

// A socket listening at `path`; none when it cannot bind.
inline OwnedFd listening_at(const std::filesystem::path& path) {
    OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 8) != 0)
        return OwnedFd();
    return fd;
}

// Listens at `socket` for one connection and answers it with the bytes of `reply`, then reads
// what the client sent until it hangs up; the socket file goes with it. The reply goes out
// whether or not the request came first, and the request is never refused, so the client sees
// the same exchange however the two are scheduled.
class Replay {
public:
    Replay(const std::filesystem::path& socket, std::string reply)
        : path_(socket), reply_(std::move(reply)), listener_(listening_at(socket)) {
        if (listener_.valid()) serving_ = std::thread([this] { serve(); });
    }
    ~Replay() {
        {
            std::lock_guard hold(lock_);
            ending_ = true;
            if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        }
        // Wakes an accept that nobody answered.
        if (listener_.valid()) ::shutdown(listener_.get(), SHUT_RDWR);
        if (serving_.joinable()) serving_.join();
        std::error_code ignored;
        if (listener_.valid()) std::filesystem::remove(path_, ignored);
    }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    bool ready() const { return listener_.valid(); }

private:
    void serve() {
        OwnedFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid()) return;
        {
            std::lock_guard hold(lock_);
            if (ending_) return;
            client_ = client.get();
        }
        (void)line_socket::write_all(client.get(), reply_);
        ::shutdown(client.get(), SHUT_WR);
        char drained[4096];
        while (::recv(client.get(), drained, sizeof drained, 0) > 0) {
        }
        std::lock_guard hold(lock_);
        client_ = -1;
    }

    std::filesystem::path path_;
    std::string reply_;
    OwnedFd listener_;
    std::mutex lock_;
    int client_ = -1;
    bool ending_ = false;
    std::thread serving_;
};

}  // namespace velmora::launch::testing

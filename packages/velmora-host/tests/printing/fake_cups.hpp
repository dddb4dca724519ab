#pragma once
// A daemon of the test's own on a Unix socket or a loopback port: each connection is handed to
// the test's handler, which reads the request and answers as a well-behaved or a hostile
// daemon would. Stopped and joined when it goes.
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_files.hpp"
#include "velmora/host/file_bytes.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::host::testing {

class FakeCups {
public:
    class Connection {
    public:
        Connection(int fd, int stop) : fd_(fd), stop_(stop) {}

        // The head and as many body bytes as its Content-Length says; what came when the
        // peer stopped sending otherwise.
        std::string request() {
            std::string bytes;
            std::size_t want = std::string::npos;
            char buffer[65536];
            while (want == std::string::npos || bytes.size() < want) {
                if (!wait(POLLIN)) break;
                const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                bytes.append(buffer, static_cast<std::size_t>(got));
                const std::size_t end = bytes.find("\r\n\r\n");
                const std::size_t length = bytes.find("Content-Length: ");
                if (want == std::string::npos && end != std::string::npos && length != std::string::npos) {
                    want = end + 4 + std::stoul(bytes.substr(length + 16));
                }
            }
            return bytes;
        }

        void answer(std::string_view bytes) {
            const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            static_cast<void>(sent);
        }

        // Answers without end until the client goes or the daemon stops.
        void flood() {
            const std::string chunk(65536, 'x');
            while (wait(POLLOUT) && ::send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
            }
        }

        // Keeps the connection open and says nothing until the daemon stops.
        void hang() { wait(0); }

    private:
        // Until the socket is ready, or false once the daemon stops.
        bool wait(short events) {
            pollfd fds[2] = {{fd_, events, 0}, {stop_, POLLIN, 0}};
            while (::poll(fds, 2, -1) < 0) {
            }
            return (fds[1].revents & POLLIN) == 0;
        }
        int fd_;
        int stop_;
    };

    using Handler = std::function<void(Connection&)>;

    // On a Unix socket in a folder of its own.
    explicit FakeCups(Handler handler) : handler_(std::move(handler)) {
        listener_ = OwnedFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        where_ = (folder_ / "cups.sock").string();
        std::strncpy(address.sun_path, where_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        start();
    }

    // On a loopback port the system picks: where() is "127.0.0.1:PORT".
    struct OnLoopback {};
    FakeCups(OnLoopback, Handler handler) : handler_(std::move(handler)) {
        listener_ = OwnedFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size);
        where_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        start();
    }

    ~FakeCups() {
        const std::uint64_t one = 1;
        static_cast<void>(::write(stop_.get(), &one, sizeof one));
        if (server_.joinable()) server_.join();
    }

    const std::string& where() const { return where_; }

    int connections() {
        std::lock_guard hold(lock_);
        return connections_;
    }

private:
    void start() {
        EXPECT_EQ(::listen(listener_.get(), 8), 0);
        server_ = std::thread([this] {
            for (;;) {
                pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) continue;
                if (fds[1].revents & POLLIN) return;
                OwnedFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!client.valid()) continue;
                {
                    std::lock_guard hold(lock_);
                    ++connections_;
                }
                Connection connection(client.get(), stop_.get());
                handler_(connection);
            }
        });
    }

    TempFolder folder_;
    std::string where_;
    Handler handler_;
    OwnedFd listener_;
    OwnedFd stop_{::eventfd(0, EFD_CLOEXEC)};
    std::mutex lock_;
    int connections_ = 0;
    std::thread server_;
};

}  // namespace velmora::host::testing

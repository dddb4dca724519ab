#pragma once
// A page of our own on the chrome socket: connects, writes lines and reads the compositor's
// lines back with a time limit, as the shell page, an app page or the launcher's client would.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/testing/eventually.hpp"

namespace velmora::compositor::testing {

// The text value of a member in a line the compositor wrote; empty when there is none.
inline std::string field_of(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const auto at = line.find(key);
    if (at == std::string::npos) return {};
    const auto from = at + key.size();
    return line.substr(from, line.find('"', from) - from);
}

// The value of "type" in a line the compositor wrote.
inline std::string type_of(const std::string& line) { return field_of(line, "type"); }

class ChromePage {
public:
    // Connects at once; valid() says whether it did.
    explicit ChromePage(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ChromePage(const ChromePage&) = delete;
    ChromePage& operator=(const ChromePage&) = delete;
    ~ChromePage() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // The bytes as they are; false when the compositor would not take them all.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    bool say(std::string_view line) { return send(std::string(line) + "\n"); }

    // The next line without its newline; none when nothing came in time or the connection ended.
    std::optional<std::string> line(std::chrono::milliseconds limit = velmora::testing::patience) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
                std::string out = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return out;
            }
            if (closed_) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{.fd = fd_, .events = POLLIN};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) {
                closed_ = true;
                continue;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Lines up to and with the first one of this type; empty when none came within the limit.
    std::vector<std::string> lines_through(std::string_view type, std::chrono::milliseconds limit = velmora::testing::patience) {
        std::vector<std::string> seen;
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            auto next = line(std::max(left, std::chrono::milliseconds(0)));
            if (!next) return {};
            seen.push_back(std::move(*next));
            if (type_of(seen.back()) == type) return seen;
        }
    }
    // A shell's greeting after its hello, which the loop's catch-up closes with "locked".
    std::vector<std::string> greeting() { return lines_through("locked"); }
    // Says a shell's hello and reads its whole greeting and whatever follows at once.
    void greet_as_a_shell() {
        say(R"({"type":"hello","protocol_version":1})");
        greeting();
        lines_until_quiet();
    }
    // Every line until none comes for `quiet`.
    std::vector<std::string> lines_until_quiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
        std::vector<std::string> out;
        while (auto next = line(quiet)) out.push_back(std::move(*next));
        return out;
    }
    // Whether the compositor closed the connection within the limit (lines before that are dropped).
    bool ends_within(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!closed_ && std::chrono::steady_clock::now() < until) {
            line(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
            buffer_.clear();
        }
        return closed_;
    }

    // Whether the compositor hangs up within the limit, without reading what it sent: a page
    // that stopped reading and stays stopped.
    bool hangs_up_within(std::chrono::milliseconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd watched{.fd = fd_, .events = POLLRDHUP};
            if (::poll(&watched, 1, static_cast<int>(left.count())) > 0 && (watched.revents & (POLLRDHUP | POLLHUP)) != 0)
                return true;
        }
    }

private:
    int fd_;
    std::string buffer_;
    bool closed_ = false;
};

}  // namespace velmora::compositor::testing

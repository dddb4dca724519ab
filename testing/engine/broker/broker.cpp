#include "broker.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wire.hpp"

namespace velmora_engine {

namespace json = velmora::json;

namespace {

// A fixed refresh period sent in every presented line; it is not measured.
constexpr std::uint64_t refresh_ns = 16666667;
// vsync and hardware clock, what a display engine usually reports, and a bit of the engine's
// own beyond the four the presentation protocol knows.
constexpr std::int32_t shown_flags = 0x13;

// Seconds scaled to nanoseconds plus the nanosecond part; presented lines carry this as their
// time.
std::uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

}  // namespace

Broker::Broker(Fd listener, std::string socket_path, RecordLog log)
    : listener_(std::move(listener)), socket_path_(std::move(socket_path)), log_(std::move(log)) {}

int Broker::run(int control_fd) {
    log_.write("listening", {{"socket", socket_path_}, {"pid", number(std::uint64_t(::getpid()))}});
    std::string control_pending;
    // going_ is set by a command or the end of control input; the pass that sets it still finishes
    // before teardown.
    while (!going_) {
        // Rebuilt each pass: index 0 is the listener, 1 the control input, and from 2 the clients
        // in id order, so watched[i + 2] belongs to ids[i].
        std::vector<pollfd> watched{{listener_.get(), POLLIN, 0}, {control_fd, POLLIN, 0}};
        std::vector<int> ids;
        for (const auto& [id, client] : clients_) {
            watched.push_back({client.socket.get(), POLLIN, 0});
            ids.push_back(id);
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            log_.write("failed", {{"error", std::strerror(errno)}});
            return 1;
        }
        // Control input is handled before any client in the same pass; a false return, at its end
        // or on a read error, stops the loop.
        if (watched[1].revents != 0 && !read_control(control_fd, control_pending)) going_ = true;
        if (watched[0].revents & POLLIN) accept_client();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // A client with no readiness, or one already forgotten, is skipped.
            if (watched[i + 2].revents == 0 || !clients_.contains(ids[i])) continue;
            if (!read_client(ids[i])) forget_client(ids[i]);
        }
    }
    // Connections close before the socket file is unlinked, and the gone record is written last.
    clients_.clear();
    listener_.reset();
    ::unlink(socket_path_.c_str());
    log_.write("gone", {});
    return 0;
}

// A failed accept is ignored; ids only grow, so a reconnecting library gets a new one, and it
// reports frames until its hello says otherwise.
void Broker::accept_client() {
    Fd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket) return;
    int id = next_client_++;
    clients_.emplace(id, Client{std::move(socket), {}, true});
}

// One recv of up to 64 KiB; EINTR or EAGAIN keeps the client, while end of stream or another error
// asks run to forget it. Complete lines are split and cut from pending before any is handled, so
// pending keeps only the unfinished tail: "a 1\nb" yields one line [a, 1] and leaves "b".
bool Broker::read_client(int id) {
    Client& client = clients_.at(id);
    char buffer[65536];
    ssize_t n = ::recv(client.socket.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    client.pending.append(buffer, std::size_t(n));
    std::size_t start = 0;
    std::vector<std::vector<std::string>> lines;
    for (std::size_t end; (end = client.pending.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(wire::split(std::string_view(client.pending).substr(start, end - start)));
    }
    client.pending.erase(0, start);
    for (const auto& words : lines) {
        if (!words.empty()) on_client_line(id, words);
    }
    return true;
}

// Buffers are dropped before surfaces because the test looks each buffer's surface up in
// surfaces_; it also sweeps buffers whose surface was already gone.
void Broker::forget_client(int id) {
    clients_.erase(id);
    std::erase_if(buffers_, [&](const auto& entry) {
        auto surface = surfaces_.find(entry.second);
        return surface == surfaces_.end() || surface->second.client == id;
    });
    std::erase_if(surfaces_, [&](const auto& entry) { return entry.second.client == id; });
    std::erase_if(captures_, [&](const auto& entry) { return entry.second.client == id; });
    log_.write("disconnected", {{"client", number(std::uint64_t(id))}});
}

// Each complete line is carried out and then acknowledged with a running number from 1, the line
// itself, ok and any error. Once a command sets going_, the rest of the read stays in pending and
// is never carried out.
bool Broker::read_control(int fd, std::string& pending) {
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    pending.append(buffer, std::size_t(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = pending.substr(start, end - start);
        std::optional<std::string> error = on_control(wire::split(line));
        json::Object ack{{"n", number(++commands_)}, {"command", line}, {"ok", error == std::nullopt}};
        if (error) ack.emplace_back("error", *error);
        log_.write("ack", std::move(ack));
        if (going_) break;
    }
    pending.erase(0, start);
    return true;
}

// A line to a client that is gone is dropped. The descriptor, when given, rides with the first
// sendmsg only and is not closed here; partial sends resume where the last one stopped.
void Broker::send(int client, const std::string& line, int fd) {
    auto it = clients_.find(client);
    if (it == clients_.end()) return;
    std::string framed = line + "\n";
    iovec io{framed.data(), framed.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    std::size_t sent = 0;
    while (sent < framed.size()) {
        ssize_t n = ::sendmsg(it->second.socket.get(), &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // its reader sees it gone
        sent += std::size_t(n);
        // The descriptor went with the first part.
        message.msg_control = nullptr;
        message.msg_controllen = 0;
        io.iov_base = framed.data() + sent;
        io.iov_len = framed.size() - sent;
    }
}

void Broker::send_to_all(const std::string& line) {
    for (const auto& [id, client] : clients_) send(id, line);
}

bool Broker::frame_done(std::uint32_t surface, std::uint64_t frame) {
    auto it = surfaces_.find(surface);
    if (it == surfaces_.end()) return false;
    send(it->second.client, "frame_done " + std::to_string(surface) + " " + std::to_string(frame));
    log_.write("frame_done", {{"surface", number(surface)}, {"frame", number(frame)}});
    return true;
}

bool Broker::presented(std::uint32_t surface, std::uint64_t frame, bool shown) {
    auto it = surfaces_.find(surface);
    if (it == surfaces_.end()) return false;
    std::uint64_t time = monotonic_ns();
    // -1 marks a frame presented as not shown.
    std::int32_t flags = shown ? shown_flags : -1;
    send(it->second.client, "presented " + std::to_string(surface) + " " + std::to_string(frame) +
                                " " + std::to_string(time) + " " + std::to_string(refresh_ns) +
                                " " + std::to_string(flags));
    log_.write("presented", {{"surface", number(surface)},
                             {"frame", number(frame)},
                             {"time_ns", number(time)},
                             {"refresh_ns", number(refresh_ns)},
                             {"flags", signed_number(flags)}});
    return true;
}

bool Broker::release(std::uint32_t surface, std::uint64_t buffer) {
    auto it = surfaces_.find(surface);
    if (it == surfaces_.end()) return false;
    send(it->second.client, "released " + std::to_string(surface) + " " + std::to_string(buffer));
    log_.write("released", {{"surface", number(surface)}, {"buffer", number(buffer)}});
    return true;
}

}  // namespace velmora_engine

#include "connection.hpp"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "wire.hpp"

namespace velmora_engine {

namespace {

// A broker that takes longer than this to answer is taken as gone.
constexpr std::chrono::seconds reply_time{5};
constexpr std::size_t most_fds_a_read = 16;

}  // namespace

std::unique_ptr<Connection> Connection::open(const char* path, bool reports_frames) {
    if (path == nullptr) return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof address.sun_path) return nullptr;
    std::memcpy(address.sun_path, path, length);

    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return nullptr;
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return nullptr;
    }
    Fd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event) return nullptr;

    std::unique_ptr<Connection> connection(new Connection(std::move(socket), std::move(event)));
    connection->reader_ = std::thread([raw = connection.get()] { raw->read_loop(); });
    pthread_setname_np(connection->reader_.native_handle(), "velmora-engine");
    std::string hello = "hello " + std::to_string(::getpid()) + (reports_frames ? " 1" : " 0");
    if (!connection->call(hello)) return nullptr;
    return connection;
}

Connection::Connection(Fd socket, Fd event) : socket_(std::move(socket)), event_(std::move(event)) {}

Connection::~Connection() {
    ::shutdown(socket_.get(), SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
}

std::deque<Incoming> Connection::take() {
    std::deque<Incoming> taken;
    std::lock_guard lock(mutex_);
    taken.swap(queue_);
    std::uint64_t count;
    while (::read(event_.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    return taken;
}

void Connection::send(const std::string& line) {
    std::string framed = line + "\n";
    std::lock_guard lock(write_mutex_);
    std::size_t sent = 0;
    while (sent < framed.size()) {
        ssize_t n = ::send(socket_.get(), framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the reader sees the broker go and reports it
        sent += std::size_t(n);
    }
}

std::optional<std::vector<std::string>> Connection::call(std::string_view request) {
    std::uint64_t serial;
    {
        std::lock_guard lock(mutex_);
        if (gone_) return std::nullopt;
        serial = next_serial_++;
        replies_.emplace(serial, std::nullopt);
    }
    send("call " + std::to_string(serial) + " " + std::string(request));
    std::unique_lock lock(mutex_);
    replied_.wait_for(lock, reply_time, [&] { return gone_ || replies_.at(serial).has_value(); });
    return std::move(replies_.extract(serial).mapped());
}

void Connection::read_loop() {
    std::string pending;
    std::deque<Fd> fds;
    char buffer[65536];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * most_fds_a_read)];
    for (;;) {
        iovec io{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(socket_.get(), &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                fds.emplace_back(fd);
            }
        }
        if (n <= 0) break;
        pending.append(buffer, std::size_t(n));
        std::deque<Incoming> batch;
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            take_line(std::string_view(pending).substr(start, end - start), fds, batch);
        }
        pending.erase(0, start);
        if (!batch.empty()) queue(std::move(batch));
    }
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
    }
    replied_.notify_all();
    std::deque<Incoming> last;
    last.push_back(Incoming{{"disconnected"}, Fd()});
    queue(std::move(last));
}

void Connection::take_line(std::string_view line, std::deque<Fd>& fds,
                           std::deque<Incoming>& batch) {
    std::vector<std::string> words = wire::split(line);
    if (words.empty()) return;
    if (words[0] == "reply") {
        auto serial = words.size() >= 2 ? wire::number<std::uint64_t>(words[1]) : std::nullopt;
        if (!serial) return;
        // What the broker sent before the reply waits for dispatch before the caller goes on.
        if (!batch.empty()) queue(std::exchange(batch, {}));
        {
            std::lock_guard lock(mutex_);
            auto it = replies_.find(*serial);
            if (it == replies_.end()) return;  // its caller stopped waiting
            it->second.emplace(words.begin() + 2, words.end());
        }
        replied_.notify_all();
        return;
    }
    Incoming incoming{std::move(words), Fd()};
    if (incoming.words[0] == "captured" && !fds.empty()) {
        incoming.fd = std::move(fds.front());
        fds.pop_front();
    }
    batch.push_back(std::move(incoming));
}

void Connection::queue(std::deque<Incoming> batch) {
    std::lock_guard lock(mutex_);
    for (Incoming& incoming : batch) queue_.push_back(std::move(incoming));
    std::uint64_t one = 1;
    while (::write(event_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

}  // namespace velmora_engine

// Writing lines to the pages: each connection's write side, and the writer thread that tells
// every agreed page what goes out on the outbound channel.
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

#include "velmora/compositor/chrome/chrome_connection.hpp"
#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/chrome/frame_report.hpp"
#include "velmora/host/ipc.hpp"

namespace velmora::compositor {

ChromeWriter::ChromeWriter(OwnedFd socket) : socket_(std::move(socket)) {
    // Bounds every send on the socket, both descriptors of the connection.
    const timeval limit{.tv_sec = page_send_time_out.count(), .tv_usec = 0};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool ChromeWriter::Held::write(std::string_view line) {
    ChromeWriter& writer = writer_;
    if (writer.broken_) return false;
    const auto deadline = std::chrono::steady_clock::now() + page_send_time_out;
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t took = ::send(writer.socket_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (took < 0 && errno == EINTR) continue;
        if (took > 0) {
            sent += static_cast<std::size_t>(took);
            // A page that reads a trickle must not hold the line for ever either.
            if (sent == line.size() || std::chrono::steady_clock::now() <= deadline) continue;
        }
        writer.broken_ = true;
        ::shutdown(writer.socket_.get(), SHUT_RDWR);
        return false;
    }
    return true;
}

void ChromeWriter::cut() {
    std::lock_guard hold(lock_);
    broken_ = true;
    ::shutdown(socket_.get(), SHUT_RDWR);
}

void serve_outbound(OutboundReceiver receiver, std::shared_ptr<ChromeHub> hub) {
    std::optional<frame_report::Clock::time_point> last_report;
    for (;;) {
        auto waited = receiver.receive_for(std::chrono::seconds(5));
        if (!waited.message) {
            if (waited.empty == OutboundReceiver::Empty::Closed) return;
            frame_report::report(last_report, *hub);
            continue;
        }
        if (auto* request = std::get_if<Outbound::WindowRequest>(&*waited.message)) {
            hub->window_requests->send(*request);
            continue;
        }
        const std::string line = host::to_line(std::get<Outbound::Message>(*waited.message).message);
        hub->chromes.with([&line](std::vector<Chrome>& list) {
            std::erase_if(list, [&line](const Chrome& chrome) { return !chrome.writer->write(line); });
        });
        frame_report::report(last_report, *hub);
    }
}

}  // namespace velmora::compositor

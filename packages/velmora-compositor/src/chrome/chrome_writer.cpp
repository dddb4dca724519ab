// Writing lines to the pages: each connection's write side with its queue, and the writer thread
// that tells every agreed page what goes out on the outbound channel.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "velmora/compositor/chrome/chrome_connection.hpp"
#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/chrome/frame_report.hpp"
#include "velmora/host/ipc.hpp"

namespace velmora::compositor {

ChromeWriter::ChromeWriter(OwnedFd socket) : socket_(std::move(socket)) {}

void ChromeWriter::drop() {
    broken_ = true;
    queue_.clear();
    held_back_.clear();
    ::shutdown(socket_.get(), SHUT_RDWR);
}

bool ChromeWriter::send_what_it_takes() {
    if (broken_) return false;
    const auto now = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < queue_.size()) {
        const ssize_t took =
            ::send(socket_.get(), queue_.data() + sent, queue_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (took > 0) {
            sent += static_cast<std::size_t>(took);
            progress_ = now;
            continue;
        }
        if (took < 0 && errno == EINTR) continue;
        if (took < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        drop();
        return false;
    }
    queue_.erase(0, sent);
    if (queue_.empty()) return true;
    if (sent == 0 && now - progress_ > page_send_time_out) {
        drop();
        return false;
    }
    return true;
}

bool ChromeWriter::Held::write(std::string_view line) {
    ChromeWriter& writer = writer_;
    if (writer.broken_) return false;
    if (writer.queue_.empty()) writer.progress_ = std::chrono::steady_clock::now();
    writer.queue_.append(line);
    if (writer.queue_.size() + writer.held_back_.size() > page_queue_limit) {
        writer.drop();
        return false;
    }
    return writer.send_what_it_takes();
}

bool ChromeWriter::broadcast(std::string_view line) {
    auto held = hold();
    if (!holding_back_) return held.write(line);
    if (broken_) return false;
    held_back_.append(line);
    if (queue_.size() + held_back_.size() > page_queue_limit) {
        drop();
        return false;
    }
    return true;
}

void ChromeWriter::hold_back_broadcasts() {
    std::lock_guard hold(lock_);
    holding_back_ = true;
}

void ChromeWriter::let_broadcasts_follow() {
    auto held = hold();
    holding_back_ = false;
    if (held_back_.empty()) return;
    const std::string waiting = std::exchange(held_back_, {});
    held.write(waiting);
}

bool ChromeWriter::flush() {
    std::lock_guard hold(lock_);
    return send_what_it_takes();
}

bool ChromeWriter::waiting() const {
    std::lock_guard hold(lock_);
    return !broken_ && !queue_.empty();
}

bool ChromeWriter::drain() {
    for (;;) {
        {
            std::lock_guard hold(lock_);
            if (!send_what_it_takes()) return false;
            if (queue_.empty()) return true;
        }
        pollfd writable{.fd = socket_.get(), .events = POLLOUT};
        ::poll(&writable, 1, 50);
    }
}

void ChromeWriter::cut() {
    std::lock_guard hold(lock_);
    drop();
}

void serve_outbound(OutboundReceiver receiver, std::shared_ptr<ChromeHub> hub) {
    std::optional<frame_report::Clock::time_point> last_report;
    bool behind = false;
    // The pages are looked up under the list's lock and written to without it, so a page's
    // hello never waits for another page to read.
    const auto pages = [&hub] {
        return hub->chromes.with([](const std::vector<Chrome>& list) {
            std::vector<SharedWriter> writers;
            for (const Chrome& chrome : list) writers.push_back(chrome.writer);
            return writers;
        });
    };
    const auto drop_the_broken = [&hub](const std::vector<SharedWriter>& broken) {
        if (broken.empty()) return;
        hub->chromes.with([&broken](std::vector<Chrome>& list) {
            std::erase_if(list, [&broken](const Chrome& chrome) {
                return std::find(broken.begin(), broken.end(), chrome.writer) != broken.end();
            });
        });
    };
    for (;;) {
        // While a page has lines waiting, its socket is tried again soon.
        auto waited = receiver.receive_for(behind ? std::chrono::milliseconds(20) : std::chrono::seconds(5));
        if (!waited.message && waited.empty == OutboundReceiver::Empty::Closed) return;
        std::optional<std::string> line;
        if (waited.message) {
            if (auto* request = std::get_if<Outbound::WindowRequest>(&*waited.message)) {
                hub->window_requests->send(*request);
                continue;
            }
            line = host::to_line(std::get<Outbound::Message>(*waited.message).message);
        }
        std::vector<SharedWriter> broken;
        behind = false;
        for (const SharedWriter& page : pages()) {
            const bool alive = line ? page->broadcast(*line) : page->flush();
            if (!alive) broken.push_back(page);
            behind = behind || page->waiting();
        }
        drop_the_broken(broken);
        frame_report::report(last_report, *hub);
    }
}

}  // namespace velmora::compositor

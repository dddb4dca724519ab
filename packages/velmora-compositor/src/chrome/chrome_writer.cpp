// Writing lines to the pages: each connection's write side with its queue, and the writer thread
// that tells every agreed page what goes out on the outbound channel.
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <variant>

#include "velmora/compositor/chrome/chrome_connection.hpp"
#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/chrome/frame_report.hpp"
#include "velmora/compositor/chrome/outbound_queue.hpp"
#include "velmora/host/ipc.hpp"

namespace velmora::compositor {

namespace {

// The whole line, or false: the page is gone, stopped reading, or reads a trickle that would
// hold the line for ever.
bool send_line(int socket, std::string_view line) {
    const auto deadline = std::chrono::steady_clock::now() + page_send_time_out;
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t took = ::send(socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (took < 0 && errno == EINTR) continue;
        if (took <= 0) return false;
        sent += static_cast<std::size_t>(took);
        if (sent < line.size() && std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

host::PageQueue queue_for(OwnedFd socket) {
    // Bounds every send on the socket, both descriptors of the connection.
    const timeval limit{.tv_sec = page_send_time_out.count(), .tv_usec = 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // The queue's thread may outlive the writer: it owns the socket with it.
    auto shared = std::make_shared<OwnedFd>(std::move(socket));
    return host::PageQueue([shared](std::string_view line) { return send_line(shared->get(), line); },
                           // A line may stand half written: the page is done with.
                           [shared] { ::shutdown(shared->get(), SHUT_RDWR); }, host::page_queue_limit);
}

// The kind of a list told whole, which a newer one of its kind replaces; none for any other.
std::optional<std::size_t> whole_list(const Outbound& item) {
    const auto* told = std::get_if<Outbound::Message>(&item);
    if (told == nullptr || !(std::holds_alternative<protocol::HostMessage::Notifications>(told->message) ||
                             std::holds_alternative<protocol::HostMessage::Tray>(told->message)))
        return std::nullopt;
    return told->message.index();
}

}  // namespace

OutboundReceiver::Waited OutboundQueue::next(std::chrono::milliseconds limit) {
    std::optional<Outbound> item = std::exchange(ahead_, std::nullopt);
    if (!item) {
        auto waited = receiver_.receive_for(limit);
        if (!waited.message) return waited;
        item = std::move(waited.message);
    }
    const auto kind = whole_list(*item);
    while (kind) {
        auto newer = receiver_.receive_for(std::chrono::milliseconds(0));
        if (!newer.message) break;
        if (whole_list(*newer.message) != kind) {
            ahead_ = std::move(newer.message);
            break;
        }
        item = std::move(newer.message);
    }
    return {std::move(item), OutboundReceiver::Empty::TimedOut};
}

ChromeWriter::ChromeWriter(OwnedFd socket) : queue_(queue_for(std::move(socket))) {}

bool ChromeWriter::Held::write(std::string_view line) { return writer_.queue_.post(std::string(line)); }

bool ChromeWriter::broadcast(std::string_view line) {
    auto held = hold();
    if (!holding_back_) return held.write(line);
    held_back_bytes_ += line.size();
    if (held_back_bytes_ > host::page_queue_limit) {
        queue_.drop();
        return false;
    }
    held_back_.emplace_back(line);
    return true;
}

void ChromeWriter::hold_back_broadcasts() {
    std::lock_guard hold(lock_);
    holding_back_ = true;
}

void ChromeWriter::let_broadcasts_follow() {
    auto held = hold();
    holding_back_ = false;
    held_back_bytes_ = 0;
    for (const std::string& line : std::exchange(held_back_, {})) held.write(line);
}

void serve_outbound(OutboundReceiver receiver, std::shared_ptr<ChromeHub> hub) {
    OutboundQueue queue(std::move(receiver));
    std::optional<frame_report::Clock::time_point> last_report;
    // The pages are looked up under the list's lock and told without it, so a page's hello
    // never waits behind a broadcast.
    const auto pages = [&hub] {
        return hub->chromes.with([](const std::vector<Chrome>& list) {
            std::vector<SharedWriter> writers;
            for (const Chrome& chrome : list) writers.push_back(chrome.writer);
            return writers;
        });
    };
    for (;;) {
        auto waited = queue.next(std::chrono::seconds(5));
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
        std::vector<SharedWriter> broken;
        for (const SharedWriter& page : pages())
            if (!page->broadcast(line)) broken.push_back(page);
        if (!broken.empty()) {
            hub->chromes.with([&broken](std::vector<Chrome>& list) {
                std::erase_if(list, [&broken](const Chrome& chrome) {
                    return std::find(broken.begin(), broken.end(), chrome.writer) != broken.end();
                });
            });
        }
        frame_report::report(last_report, *hub);
    }
}

}  // namespace velmora::compositor

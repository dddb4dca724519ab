#include "velmora/compositor/selections/clipboard_serving.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "velmora/compositor/selections/clipboard.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* clipboard_serving_target = "velmora_compositor::selections";

struct Paste {
    host::clipboard::Bytes bytes;
    OwnedFd fd;
};

void write_one(Paste paste) {
    const auto deadline = std::chrono::steady_clock::now() + clipboard::transfer_time;
    auto fd = clipboard::without_blocking(std::move(paste.fd));
    if (!fd) {
        log::warn(clipboard_serving_target, "a client asked for the clipboard and did not take it",
                  {log::Field::plain("err", fd.error().text())});
        return;
    }
    if (auto written = clipboard::write_everything(fd->get(), *paste.bytes, deadline); !written) {
        log::warn(clipboard_serving_target, "a client asked for the clipboard and did not take it",
                  {log::Field::plain("err", written.error().message)});
    }
}

}  // namespace

struct PasteServers::Line {
    std::mutex lock;
    std::deque<Paste> waiting;
    std::size_t running = 0;
    std::size_t threads = 0;
    std::size_t room = 0;

    // The next paste, or none: the thread then counts itself out under the same lock.
    std::optional<Paste> next() {
        std::lock_guard hold(lock);
        if (waiting.empty()) {
            --running;
            return std::nullopt;
        }
        Paste paste = std::move(waiting.front());
        waiting.pop_front();
        return paste;
    }
};

PasteServers::PasteServers(std::size_t threads, std::size_t waiting) : line_(std::make_shared<Line>()) {
    line_->threads = threads;
    line_->room = waiting;
}

bool PasteServers::serve(host::clipboard::Bytes bytes, OwnedFd fd) {
    {
        std::lock_guard hold(line_->lock);
        if (line_->waiting.size() >= line_->room) {
            log::warn(clipboard_serving_target, "too many pastes at once; this one gets nothing",
                      {log::Field::plain("waiting", line_->waiting.size())});
            return false;
        }
        line_->waiting.push_back(Paste{std::move(bytes), std::move(fd)});
        if (line_->running >= line_->threads) return true;
        ++line_->running;
    }
    auto started = Thread::spawn_detached("clipboard-serve", [line = line_] {
        while (auto paste = line->next()) write_one(std::move(*paste));
    });
    if (!started) {
        // The pastes in line wait for the threads that run; with none running they are dropped.
        std::lock_guard hold(line_->lock);
        if (--line_->running == 0) line_->waiting.clear();
        log::warn(clipboard_serving_target, "no thread to serve a paste", {log::Field::plain("err", started.error().text())});
    }
    return true;
}

}  // namespace velmora::compositor

#include "velmora/compositor/selections/clipboard_reading.hpp"

#include <mutex>
#include <utility>

#include "velmora/compositor/selections/clipboard.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* clipboard_reading_target = "velmora_compositor::selections";

void say_it_was_not_handed_over(const std::string& err, const std::string& mime) {
    log::warn(clipboard_reading_target, "a client offered the clipboard and did not hand it over",
              {log::Field::plain("err", err), log::Field::text("mime", mime)});
}

}  // namespace

std::optional<host::clipboard::Contents> read_the_copy(std::vector<PendingRead> reads) {
    std::vector<std::pair<std::string, std::string>> offers;
    for (PendingRead& read : reads) {
        const bool text = host::clipboard::is_text_name(read.mime_type);
        const std::size_t limit = text ? host::clipboard::text_limit : host::clipboard::image_limit;
        const auto deadline = std::chrono::steady_clock::now() + clipboard::transfer_time;
        auto fd = clipboard::without_blocking(std::move(read.fd));
        if (!fd) {
            say_it_was_not_handed_over(fd.error().text(), read.mime_type);
            return std::nullopt;
        }
        auto data = clipboard::read_to_the_end(fd->get(), limit, deadline);
        if (!data) {
            say_it_was_not_handed_over(data.error().message, read.mime_type);
            return std::nullopt;
        }
        if (text && !utf8::valid(data.value())) {
            log::warn(clipboard_reading_target, "a client offered text that is not UTF-8, so it is not a row",
                      {log::Field::text("mime", read.mime_type)});
            return std::nullopt;
        }
        offers.emplace_back(std::move(read.mime_type), std::move(data).value());
    }
    return host::clipboard::Contents::from_offers(std::move(offers));
}

struct CopyReaders::Line {
    struct Copy {
        std::vector<PendingRead> reads;
        Deliver deliver;
    };

    std::mutex lock;
    std::optional<Copy> waiting;
    std::size_t running = 0;
    std::size_t threads = 0;

    // The copy that waits, or none: the thread then counts itself out under the same lock.
    std::optional<Copy> next() {
        std::lock_guard hold(lock);
        if (!waiting) {
            --running;
            return std::nullopt;
        }
        return std::exchange(waiting, std::nullopt);
    }
};

CopyReaders::CopyReaders(std::size_t threads) : line_(std::make_shared<Line>()) { line_->threads = threads; }

void CopyReaders::read(std::vector<PendingRead> reads, Deliver deliver) {
    {
        std::lock_guard hold(line_->lock);
        if (line_->waiting) log::debug(clipboard_reading_target, "a newer copy takes the place of one that waited to be read");
        line_->waiting = Line::Copy{std::move(reads), std::move(deliver)};
        if (line_->running >= line_->threads) return;
        ++line_->running;
    }
    auto started = Thread::spawn_detached("clipboard-read", [line = line_] {
        while (auto copy = line->next()) {
            if (auto contents = read_the_copy(std::move(copy->reads))) copy->deliver(std::move(*contents));
        }
    });
    if (!started) {
        log::warn(clipboard_reading_target, "no thread to read a copy on, so nothing is told what was copied",
                  {log::Field::plain("err", started.error().text())});
        std::lock_guard hold(line_->lock);
        if (--line_->running == 0) line_->waiting.reset();
    }
}

}  // namespace velmora::compositor

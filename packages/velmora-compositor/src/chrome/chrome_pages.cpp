// The loop's side of the pages' connections: lines read without waiting, a bounded number of
// reads a turn, input carried out at once and the rest handed to the page's thread in order.
#include "velmora/compositor/chrome/chrome_pages.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/chrome/line_reader.hpp"
#include "velmora/compositor/chrome/page_inbox.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/host/ipc.hpp"
#include "velmora/log.hpp"
#include "velmora/text.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* chrome_pages_target = "velmora_compositor::chrome_connection";

}  // namespace

struct ChromePages::Page {
    Page(OwnedFd socket, std::shared_ptr<PageInbox> inbox, SharedWriter writer)
        : socket(std::move(socket)), inbox(std::move(inbox)), writer(std::move(writer)), lines(this->socket.get()) {}

    OwnedFd socket;
    std::shared_ptr<PageInbox> inbox;
    SharedWriter writer;
    LineReader lines;
    bool app_page = false;
    bool ended = false;         // no more lines are read
    bool with_its_thread = false;  // the page's thread holds a line
    std::optional<Registration> reading;
};

ChromePages::ChromePages(EventLoop& loop, std::shared_ptr<ChromeHub> hub, std::function<void(ClientRequest)> carry_out)
    : loop_(loop), hub_(std::move(hub)), carry_out_(std::move(carry_out)) {}

ChromePages::~ChromePages() {
    for (auto& [identity, page] : pages_) page->inbox->end();
}

void ChromePages::take(PageArrival arrival) {
    const ChromeIdentity identity = arrival.writer->identity();
    auto made = std::make_unique<Page>(std::move(arrival.socket), std::move(arrival.inbox), std::move(arrival.writer));
    Page& page = *made;
    pages_[identity] = std::move(made);
    wait_for_lines(page);
}

void ChromePages::done(const client_request::PageDone& done) {
    const auto found = pages_.find(done.page);
    if (found == pages_.end()) return;
    if (done.ended) {
        // The page's thread ended: so does the connection.
        found->second->inbox->end();
        pages_.erase(found);
        return;
    }
    Page& page = *found->second;
    page.app_page = done.app_page;
    page.with_its_thread = false;
    read_some(page);
}

void ChromePages::wait_for_lines(Page& page) {
    if (page.reading || page.ended) return;
    auto reading = loop_.insert_fd(page.socket.get(), [this, &page](Readiness) -> Handled {
        read_some(page);
        return Unit{};
    });
    if (!reading) {
        log::warn(chrome_pages_target, "a chrome connection could not be read",
                  {log::Field::plain("err", reading.error().message())});
        page.ended = true;
        page.inbox->end();
        return;
    }
    page.reading.emplace(std::move(reading).value());
}

void ChromePages::read_some(Page& page) {
    if (page.ended || page.with_its_thread) return;
    std::size_t reads_left = page_reads_per_turn;
    for (;;) {
        auto line = page.lines.next_ready(reads_left);
        if (!line) {
            if (line.error() == LineReader::Ended::TooLong) {
                log::warn(chrome_pages_target, "a chrome line ran past its limit; the connection ends",
                          {log::Field::plain("limit", longest_line)});
            }
            page.ended = true;
            page.reading.reset();
            page.inbox->end();
            return;
        }
        if (!line.value()) {
            wait_for_lines(page);
            return;
        }
        const std::string_view text = text::trimmed(*line.value());
        auto parsed = host::parse_chrome(text);
        trace_the_line(text, parsed);
        // A passphrase is wiped from the reader once handled; so is a line that did not parse.
        const bool secret = !parsed || std::holds_alternative<protocol::ChromeMessage::Unlock>(parsed.value());
        const std::size_t length = text.size();
        auto request = page.app_page || !parsed ? std::nullopt : only_asks_the_loop(*hub_, *page.writer, parsed.value());
        if (secret) page.lines.wipe_what_was_read();
        if (request) {
            carry_out_(std::move(*request));
            check_the_focus(*hub_);
            continue;
        }
        // Nothing more is read until the page's thread is done with this line.
        page.reading.reset();
        page.with_its_thread = true;
        page.inbox->give(PageLine{std::move(parsed), length});
        return;
    }
}

}  // namespace velmora::compositor

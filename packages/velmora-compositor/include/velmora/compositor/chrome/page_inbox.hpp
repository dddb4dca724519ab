#pragma once
// How a page's connection is split between the event loop and the page's own thread. The loop
// reads the page's lines and carries out at once what only asks something of the loop (input
// above all); every other line goes to the page's thread, whose answers may wait on the page
// and whose calls may wait on files and peers. The loop reads no further until that thread's
// PageDone request, sent after whatever else it asked, comes round: a page's lines keep their
// order.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "velmora/json/error.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/protocol/chrome_message.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

class ChromeHub;
class ChromeWriter;
struct ClientRequest;

// A line as the loop parsed it, and its length.
struct PageLine {
    Result<protocol::ChromeMessage, json::Error> parsed;
    std::size_t length;
};

// The one line in the page's thread's hands, or the news that no more will come.
class PageInbox {
public:
    void give(PageLine line);
    void end();
    // Waits for the next line; none once the page's lines ended.
    std::optional<PageLine> take();

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::optional<PageLine> line_;
    bool ended_ = false;
};

// A connection for the loop to read: its own duplicate of the socket, the inbox of the page's
// thread, and the write side, whose identity names the page in its PageDone requests.
struct PageArrival {
    OwnedFd socket;
    std::shared_ptr<PageInbox> inbox;
    std::shared_ptr<ChromeWriter> writer;
};

// What the message asks of the loop when that is all it does; nothing for every other
// message. A passphrase is wiped from the message once taken.
std::optional<ClientRequest> only_asks_the_loop(ChromeHub& hub, const ChromeWriter& writer,
                                                protocol::ChromeMessage& message);
// The line as the trace shows it: never a passphrase, nor a line that did not parse.
void trace_the_line(std::string_view line, const Result<protocol::ChromeMessage, json::Error>& parsed);
// What the model's focus became after a page's message, told to every agreed page.
void check_the_focus(ChromeHub& hub);

}  // namespace velmora::compositor

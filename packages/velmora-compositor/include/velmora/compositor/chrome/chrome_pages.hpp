#pragma once
// The pages' connections as the event loop reads them (see page_inbox.hpp). Loop only.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>

#include "velmora/compositor/chrome/chrome_identity.hpp"

namespace velmora::compositor {

class ChromeHub;
class EventLoop;
struct ClientRequest;
struct PageArrival;
namespace client_request {
struct PageDone;
}

// At most this many reads of a page's socket in one turn of the loop, so that a page that
// floods lines never keeps the loop from its clients.
inline constexpr std::size_t page_reads_per_turn = 1;

class ChromePages {
public:
    // `carry_out` is what the loop does with a request, here called on the loop itself.
    ChromePages(EventLoop& loop, std::shared_ptr<ChromeHub> hub, std::function<void(ClientRequest)> carry_out);
    ChromePages(const ChromePages&) = delete;
    ChromePages& operator=(const ChromePages&) = delete;
    ~ChromePages();

    // Reads the connection until it ends and the page's thread is done.
    void take(PageArrival arrival);
    // The page's thread is done with its line, or with the connection.
    void done(const client_request::PageDone& done);

private:
    struct Page;
    void read_some(Page& page);
    void wait_for_lines(Page& page);

    EventLoop& loop_;
    std::shared_ptr<ChromeHub> hub_;
    std::function<void(ClientRequest)> carry_out_;
    std::map<ChromeIdentity, std::unique_ptr<Page>> pages_;
};

}  // namespace velmora::compositor

#pragma once
// The lines waiting for one page, written by a thread of the queue's own, so that whoever tells
// the page something (the event loop, the broadcasting thread, the system bridge's threads)
// never waits for it. The queue holds at most `limit` bytes beyond the line being written; a
// page that falls further behind is dropped, and so is one whose write fails.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::host {

class PageQueue {
public:
    // Writes whole lines, one or several back to back; false once the page is gone.
    using Write = std::function<bool(std::string_view lines)>;

    // `drop` cuts the page off once it is dropped: called at most once, under the queue's lock,
    // so it must not call the queue.
    PageQueue(Write write, std::function<void()> drop, std::size_t limit);
    PageQueue(const PageQueue&) = delete;
    PageQueue& operator=(const PageQueue&) = delete;
    // What is queued is still written; the thread then ends by itself.
    ~PageQueue();

    // Never waits. False once the page is gone, this line's overflow included.
    bool post(std::string line);
    // Returns once the queue is below half its limit, or the page is gone.
    void wait_for_room();
    // Returns once everything posted is written (true) or the page is gone (false).
    bool drain();
    // Throws away what waits and cuts the page off.
    void drop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Lines waiting together go to the page in one write of at most this many bytes (a single
// longer line alone), so that a burst costs a write per socket buffer, not per line.
inline constexpr std::size_t page_write_batch = 64u << 10;

// Enough for the largest reply (a whole file read, in base64) and a good run of lines behind it.
inline constexpr std::size_t page_queue_limit = 128u << 20;

}  // namespace velmora::host

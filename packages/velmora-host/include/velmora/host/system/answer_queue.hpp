#pragma once
// Lines for one page, written by a thread of the queue's own, so that whoever answers (the
// event loop among them) never waits for the page. The queue holds at most `limit` bytes
// beyond the line being written; a page that falls further behind is dropped.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::host {

class AnswerQueue {
public:
    // Writes one whole line; false once the page is gone.
    using Write = std::function<bool(std::string_view line)>;

    // `drop` cuts the page off when it fell behind.
    AnswerQueue(Write write, std::function<void()> drop, std::size_t limit);
    AnswerQueue(const AnswerQueue&) = delete;
    AnswerQueue& operator=(const AnswerQueue&) = delete;
    // What is queued is still written; the thread then ends by itself.
    ~AnswerQueue();

    // Never waits. Dropped without a word once the page is gone.
    void post(std::string line);
    // Returns once the queue is below half its limit, or the page is gone.
    void wait_for_room();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Enough for the largest reply and a good run of output behind it.
inline constexpr std::size_t answer_queue_limit = 128u << 20;

}  // namespace velmora::host

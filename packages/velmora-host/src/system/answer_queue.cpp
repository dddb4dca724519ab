/*
 * A byte-bounded queue of lines that a detached thread writes out one at a time. post appends
 * lines, and serve writes each one outside the lock. Going past the limit throws everything away,
 * marks the queue gone and calls the drop hook. The shared State keeps the thread working after
 * the queue is destroyed; the destructor only marks it closed, and what is queued still drains.
 */
#include "velmora/host/system/answer_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "velmora/thread.hpp"

namespace velmora::host {

struct AnswerQueue::State {
    Write write;
    std::function<void()> drop;
    std::size_t limit;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> lines;
    std::size_t bytes = 0;
    bool closed = false;  // nobody posts any more
    bool gone = false;    // the page is gone or was dropped

    void serve() {
        for (;;) {
            std::string line;
            {
                std::unique_lock hold(lock);
                changed.wait(hold, [this] { return gone || closed || !lines.empty(); });
                // Once closed, queued lines still drain; only gone stops the thread at once.
                if (gone || lines.empty()) return;
                line = std::move(lines.front());
                lines.pop_front();
            }
            // Writing outside the lock keeps post and wait_for_room from blocking on a slow write.
            const bool written = write(line);
            std::lock_guard hold(lock);
            // If a post marked the queue gone during the write, bytes is already zero, and
            // subtracting would wrap it.
            if (gone) return;
            bytes -= line.size();
            if (!written) {
                gone = true;
                lines.clear();
                bytes = 0;
            }
            changed.notify_all();
        }
    }
};

AnswerQueue::AnswerQueue(Write write, std::function<void()> drop, std::size_t limit)
    : state_(std::make_shared<State>()) {
    state_->write = std::move(write);
    state_->drop = std::move(drop);
    state_->limit = limit;
    auto started = Thread::spawn_detached("page answers", [state = state_] { state->serve(); });
    // Without a thread the queue is gone from the start: posts are ignored and waits return.
    if (!started) state_->gone = true;
}

AnswerQueue::~AnswerQueue() {
    std::lock_guard hold(state_->lock);
    state_->closed = true;
    state_->changed.notify_all();
}

void AnswerQueue::post(std::string line) {
    bool dropped = false;
    {
        std::lock_guard hold(state_->lock);
        if (state_->gone) return;
        // One line larger than the limit still goes when nothing waits before it.
        if (!state_->lines.empty() && state_->bytes + line.size() > state_->limit) {
            state_->gone = true;
            state_->lines.clear();
            state_->bytes = 0;
            dropped = true;
        } else {
            state_->bytes += line.size();
            state_->lines.push_back(std::move(line));
        }
        state_->changed.notify_all();
    }
    // Runs outside the lock, and only once, because later posts return on gone.
    if (dropped && state_->drop) state_->drop();
}

void AnswerQueue::wait_for_room() {
    std::unique_lock hold(state_->lock);
    // Waiting for half the limit rather than any room spaces out wake-ups: with a limit of 100 it
    // returns below 50.
    state_->changed.wait(hold, [this] { return state_->gone || state_->bytes < state_->limit / 2; });
}

}  // namespace velmora::host

#include "velmora/host/page_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "velmora/thread.hpp"

namespace velmora::host {

struct PageQueue::State {
    Write write;
    std::function<void()> cut;
    std::size_t limit;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> lines;
    std::size_t bytes = 0;    // queued and being written
    bool writing = false;     // a line is out of the queue and being written
    bool closed = false;      // nobody posts any more
    bool gone = false;        // the page is gone or was dropped

    // With the lock held, so that whoever learns the page is gone finds it cut off.
    void give_up() {
        if (gone) return;
        gone = true;
        lines.clear();
        bytes = 0;
        if (cut) cut();
        changed.notify_all();
    }

    void serve() {
        for (;;) {
            std::string batch;
            {
                std::unique_lock hold(lock);
                changed.wait(hold, [this] { return gone || closed || !lines.empty(); });
                if (gone || lines.empty()) return;
                batch = std::move(lines.front());
                lines.pop_front();
                while (!lines.empty() && batch.size() + lines.front().size() <= page_write_batch) {
                    batch += lines.front();
                    lines.pop_front();
                }
                writing = true;
            }
            const bool written = write(batch);
            std::lock_guard hold(lock);
            writing = false;
            if (gone) return;
            bytes -= batch.size();
            if (!written) give_up();
            changed.notify_all();
        }
    }
};

PageQueue::PageQueue(Write write, std::function<void()> drop, std::size_t limit)
    : state_(std::make_shared<State>()) {
    state_->write = std::move(write);
    state_->cut = std::move(drop);
    state_->limit = limit;
    auto started = Thread::spawn_detached("page lines", [state = state_] { state->serve(); });
    if (!started) state_->gone = true;
}

PageQueue::~PageQueue() {
    std::lock_guard hold(state_->lock);
    state_->closed = true;
    state_->changed.notify_all();
}

bool PageQueue::post(std::string line) {
    std::lock_guard hold(state_->lock);
    if (state_->gone) return false;
    // One line larger than the limit still goes when nothing waits before it.
    if (!state_->lines.empty() && state_->bytes + line.size() > state_->limit) {
        state_->give_up();
        return false;
    }
    state_->bytes += line.size();
    state_->lines.push_back(std::move(line));
    state_->changed.notify_all();
    return true;
}

void PageQueue::wait_for_room() {
    std::unique_lock hold(state_->lock);
    state_->changed.wait(hold, [this] { return state_->gone || state_->bytes < state_->limit / 2; });
}

bool PageQueue::drain() {
    std::unique_lock hold(state_->lock);
    state_->changed.wait(hold, [this] { return state_->gone || (state_->lines.empty() && !state_->writing); });
    return !state_->gone;
}

void PageQueue::drop() {
    std::lock_guard hold(state_->lock);
    state_->give_up();
}

}  // namespace velmora::host

#pragma once
// The channels into the PipeWire thread: a queue behind a mutex and a close-on-exec pipe
// whose read end the thread's loop watches. One wake byte stands for one batch.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor::casting::producer {

template <class T>
class PipeSender;
template <class T>
class PipeReceiver;
template <class T>
Result<std::pair<PipeSender<T>, PipeReceiver<T>>, SysError> pipe_channel();

namespace detail {
template <class T>
struct PipeState {
    std::mutex lock;
    std::deque<T> queue;
    OwnedFd read;
    OwnedFd write;
};
}  // namespace detail

template <class T>
class PipeSender {
public:
    // Queues the message, waking the thread when the queue was empty. False, and the
    // message dropped, when the wake byte cannot be written.
    bool send(T message) const {
        std::lock_guard hold(state_->lock);
        if (state_->queue.empty()) {
            const char wake = 0x01;
            ssize_t written;
            do written = ::write(state_->write.get(), &wake, 1);
            while (written < 0 && errno == EINTR);
            if (written != 1) return false;
        }
        state_->queue.push_back(std::move(message));
        return true;
    }

private:
    template <class U>
    friend Result<std::pair<PipeSender<U>, PipeReceiver<U>>, SysError> pipe_channel();
    explicit PipeSender(std::shared_ptr<detail::PipeState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::PipeState<T>> state_;
};

template <class T>
class PipeReceiver {
public:
    // The descriptor to watch for readability.
    int fd() const { return state_->read.get(); }
    // Every queued message, oldest first. The batch is taken out under the lock and handled
    // after it, so a sender never waits for a handler (a fence, a frame copy).
    template <class F>
    void drain(F&& handle) {
        std::deque<T> batch;
        {
            std::lock_guard hold(state_->lock);
            char wake;
            ssize_t got;
            do got = ::read(state_->read.get(), &wake, 1);
            while (got < 0 && errno == EINTR);
            batch.swap(state_->queue);
        }
        for (T& message : batch) handle(std::move(message));
    }

private:
    template <class U>
    friend Result<std::pair<PipeSender<U>, PipeReceiver<U>>, SysError> pipe_channel();
    explicit PipeReceiver(std::shared_ptr<detail::PipeState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::PipeState<T>> state_;
};

template <class T>
Result<std::pair<PipeSender<T>, PipeReceiver<T>>, SysError> pipe_channel() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return fail(SysError::last());
    auto state = std::make_shared<detail::PipeState<T>>();
    state->read = OwnedFd(ends[0]);
    state->write = OwnedFd(ends[1]);
    return std::pair{PipeSender<T>(state), PipeReceiver<T>(state)};
}

}  // namespace velmora::compositor::casting::producer

#pragma once
// What a connection shares between its thread and the threads that use it: the queue of
// work for the connection's thread and the eventfd that wakes it.
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handles.hpp"
#include "velmora/dbus/error.hpp"
#include "velmora/result.hpp"

namespace velmora::dbus::detail {

class Loop;
using Task = std::function<void(Loop&)>;

class Core {
public:
    Core(Descriptor wake, std::string unique_name);

    const std::string& unique_name() const { return unique_name_; }
    int wake_fd() const { return wake_.get(); }

    bool on_loop_thread() const { return loop_thread_.load() == std::this_thread::get_id(); }
    // Only on the connection's thread.
    Loop& loop() const { return *loop_; }

    // Runs the task on the connection's thread: at once when called there, queued otherwise.
    // False, the task dropped, once the thread no longer takes work.
    bool post(Task task);

    // Runs the task on the connection's thread and waits for its result.
    template <class T>
    Result<T, Error> run(std::function<Result<T, Error>(Loop&)> task) {
        if (on_loop_thread()) return task(*loop_);
        auto promise = std::make_shared<std::promise<Result<T, Error>>>();
        auto future = promise->get_future();
        const bool posted = post([promise, task = std::move(task)](Loop& loop) {
            promise->set_value(task(loop));
        });
        if (!posted) return fail(Error::disconnected());
        try {
            return future.get();
        } catch (const std::future_error&) {
            // The thread ended without running it.
            return fail(Error::disconnected());
        }
    }

    void request_stop();

    // For the connection's thread.
    void attach(Loop& loop);
    void detach();
    bool stop_requested();
    std::deque<Task> take_tasks();
    // From now on nothing is queued; returns what still was.
    std::deque<Task> close();
    bool closed();
    // Runs once the connection has closed: at once when it already has.
    void when_closed(std::function<void()> action);
    // For the connection's thread, as it ends.
    void run_closing_actions();
    void drain_wake();

private:
    void wake();

    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    bool closed_ = false;
    std::vector<std::function<void()>> closing_actions_;
    std::atomic<std::thread::id> loop_thread_{};
    Loop* loop_ = nullptr;
    Descriptor wake_;
    const std::string unique_name_;
};

}  // namespace velmora::dbus::detail

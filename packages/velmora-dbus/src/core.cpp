#include "core.hpp"

#include <unistd.h>

#include <cstdint>

namespace velmora::dbus::detail {

Core::Core(Descriptor wake, std::string unique_name)
    : wake_(std::move(wake)), unique_name_(std::move(unique_name)) {}

bool Core::post(Task task) {
    if (on_loop_thread()) {
        task(*loop_);
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        tasks_.push_back(std::move(task));
    }
    wake();
    return true;
}

void Core::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
}

void Core::attach(Loop& loop) {
    loop_ = &loop;
    loop_thread_.store(std::this_thread::get_id());
}

void Core::detach() {
    loop_thread_.store(std::thread::id());
    loop_ = nullptr;
}

bool Core::stop_requested() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

std::deque<Task> Core::take_tasks() {
    std::lock_guard lock(mutex_);
    return std::exchange(tasks_, {});
}

std::deque<Task> Core::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    return std::exchange(tasks_, {});
}

bool Core::closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

void Core::when_closed(std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            closing_actions_.push_back(std::move(action));
            return;
        }
    }
    action();
}

void Core::run_closing_actions() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(mutex_);
        actions = std::exchange(closing_actions_, {});
    }
    for (auto& action : actions) action();
}

void Core::wake() {
    const uint64_t one = 1;
    // A full counter already wakes the thread; nothing else can go wrong with an eventfd.
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void Core::drain_wake() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
}

}  // namespace velmora::dbus::detail

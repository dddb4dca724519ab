#pragma once
// A listener set shared by whoever fans items out and whoever listens: each listener has a
// number, and items reach the listeners in the order of their numbers. The set's lock is let go
// before any listener runs, so a listener may join or leave a set itself.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::host {

template <class T>
class Fanout {
public:
    using Listener = std::function<void(const T&)>;

    // The listener's number, for leaving the set.
    std::uint64_t add(Listener listener) {
        std::lock_guard hold(lock_);
        const std::uint64_t number = next_++;
        listeners_.emplace(number, std::make_shared<const Listener>(std::move(listener)));
        return number;
    }
    void remove(std::uint64_t number) {
        std::lock_guard hold(lock_);
        listeners_.erase(number);
    }
    std::vector<std::shared_ptr<const Listener>> listeners() const {
        std::lock_guard hold(lock_);
        std::vector<std::shared_ptr<const Listener>> out;
        out.reserve(listeners_.size());
        for (const auto& [_, listener] : listeners_) out.push_back(listener);
        return out;
    }
    // Every listener of the moment, with the item; how many there were.
    std::size_t send(const T& item) const {
        const auto each = listeners();
        for (const auto& listener : each) (*listener)(item);
        return each.size();
    }

private:
    mutable std::mutex lock_;
    std::map<std::uint64_t, std::shared_ptr<const Listener>> listeners_;
    std::uint64_t next_ = 0;
};

}  // namespace velmora::host

/*
 * Keeps numbered listeners and calls each with a new deadline. warn() skips a deadline equal to
 * the last one, copies the listeners under the lock and calls them outside it, so a listener may
 * add or remove others, and one just removed may still receive that warning.
 */
#include "velmora/host/system/idle_warnings.hpp"

#include <utility>
#include <vector>

namespace velmora::host {

std::uint64_t IdleWarnings::add(Listener listener) {
    std::lock_guard hold(lock_);
    const std::uint64_t number = next_++;
    listeners_.emplace(number, std::make_shared<const Listener>(std::move(listener)));
    return number;
}

void IdleWarnings::remove(std::uint64_t number) {
    std::lock_guard hold(lock_);
    listeners_.erase(number);
}

void IdleWarnings::warn(Deadline deadline) {
    std::vector<std::shared_ptr<const Listener>> each;
    {
        std::lock_guard hold(lock_);
        if (deadline == last_) return;
        last_ = deadline;
        each.reserve(listeners_.size());
        for (const auto& [_, listener] : listeners_) each.push_back(listener);
    }
    for (const auto& listener : each) (*listener)(deadline);
}

IdleWarnings::Deadline IdleWarnings::standing() const {
    std::lock_guard hold(lock_);
    return last_;
}

}  // namespace velmora::host

#pragma once
// The warnings that the screens are about to blank: a listener set that also keeps the
// standing warning, so that a page subscribing during one learns at once how soon the
// screens blank. Listeners run on the caller's thread, after the set's lock is let go.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora::host {

class IdleWarnings {
public:
    // When the screens blank, on the monotonic clock; none while no blanking is pending.
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;
    using Listener = std::function<void(const Deadline&)>;

    // The listener's number, for leaving the set.
    std::uint64_t add(Listener listener);
    void remove(std::uint64_t number);
    // A changed deadline reaches every listener of the moment; the standing one again, a
    // repeated withdrawal included, says nothing.
    void warn(Deadline deadline);
    Deadline standing() const;

private:
    mutable std::mutex lock_;
    std::map<std::uint64_t, std::shared_ptr<const Listener>> listeners_;
    std::uint64_t next_ = 0;
    Deadline last_;
};

}  // namespace velmora::host

#pragma once
// The windows a once-per-window message was already logged for. A window id is never used
// again by the desktop model, so forgetting the window when it goes keeps the set small
// without repeating a message.
#include <set>
#include <string>

namespace velmora::compositor::once_per_window {

class OncePerWindow {
public:
    // True the first time the window is seen (it is then recorded).
    bool first(const std::string& app_id) { return seen_.insert(app_id).second; }
    void forget(const std::string& app_id) { seen_.erase(app_id); }

private:
    std::set<std::string> seen_;
};

}  // namespace velmora::compositor::once_per_window

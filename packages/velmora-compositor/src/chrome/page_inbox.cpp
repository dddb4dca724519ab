#include "velmora/compositor/chrome/page_inbox.hpp"

#include <utility>

namespace velmora::compositor {

void PageInbox::give(PageLine line) {
    {
        std::lock_guard hold(lock_);
        line_.emplace(std::move(line));
    }
    ready_.notify_one();
}

void PageInbox::end() {
    {
        std::lock_guard hold(lock_);
        ended_ = true;
    }
    ready_.notify_one();
}

std::optional<PageLine> PageInbox::take() {
    std::unique_lock hold(lock_);
    ready_.wait(hold, [this] { return line_.has_value() || ended_; });
    if (!line_) return std::nullopt;
    return std::exchange(line_, std::nullopt);
}

}  // namespace velmora::compositor

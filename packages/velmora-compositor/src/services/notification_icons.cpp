/*
 * Trims notification icons so that their total size stays within list_icon_budget, keeping the
 * newest notifications' icons first.
 */
#include "velmora/compositor/services/notification_icons.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>

namespace velmora::compositor {

void within_icon_budget(std::vector<protocol::Notification>& list) {
    std::vector<std::size_t> latest_first(list.size());
    std::iota(latest_first.begin(), latest_first.end(), std::size_t{0});
    // Latest by time; of equal times, the later in the list.
    std::sort(latest_first.begin(), latest_first.end(), [&](std::size_t a, std::size_t b) {
        return list[a].time != list[b].time ? list[a].time > list[b].time : a > b;
    });
    std::size_t spent = 0;
    for (std::size_t at : latest_first) {
        auto& icon = list[at].icon;
        if (!icon) continue;
        // Comparing against budget minus spent avoids overflow, since spent never exceeds the
        // budget. With a budget of 100 and icons of 60, 50 and 30 from newest to oldest, 60 is
        // kept, 50 is dropped and 30 still fits, for 90 in all.
        if (icon->size() <= list_icon_budget - spent) spent += icon->size();
        else icon.reset();
    }
}

}  // namespace velmora::compositor

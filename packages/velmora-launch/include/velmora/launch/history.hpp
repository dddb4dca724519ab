#pragma once
// The browsing history: its entries, a search of it, and what to clear of the browsing data.
// The times and the kinds of data mean something to the engine and the pages only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>


namespace velmora::launch::history {

struct HistoryItem {
    std::string url;
    std::string title;
    std::optional<std::string> favicon;  // written as null when none
    bool operator==(const HistoryItem&) const = default;
};

struct HistoryQuery {
    std::string text;
    double end_time = 0;
    std::uint32_t max_results = 0;
    bool operator==(const HistoryQuery&) const = default;
};

struct BrowsingData {
    double since = 0;
    std::vector<std::string> types;
    // Left out when none; an empty list is written as [].
    std::optional<std::vector<std::string>> origins;
    bool operator==(const BrowsingData&) const = default;
};

}  // namespace velmora::launch::history

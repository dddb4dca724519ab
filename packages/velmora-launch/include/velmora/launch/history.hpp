#pragma once
// The browsing history: its entries, a search of it, and what to clear of the browsing data.
// The times and the kinds of data mean something to the engine and the pages only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/json.hpp"

namespace velmora::launch::history {

struct HistoryItem {
    std::string url;
    std::string title;
    std::optional<std::string> favicon;  // written as null when none
    static constexpr auto json_record() {
        return json::record("HistoryItem", json::field("url", &HistoryItem::url),
                            json::field("title", &HistoryItem::title), json::field("favicon", &HistoryItem::favicon));
    }
    bool operator==(const HistoryItem&) const = default;
};

struct HistoryQuery {
    std::string text;
    double end_time = 0;
    std::uint32_t max_results = 0;
    static constexpr auto json_record() {
        return json::record("HistoryQuery", json::field("text", &HistoryQuery::text),
                            json::field("end_time", &HistoryQuery::end_time),
                            json::field("max_results", &HistoryQuery::max_results));
    }
    bool operator==(const HistoryQuery&) const = default;
};

struct BrowsingData {
    double since = 0;
    std::vector<std::string> types;
    // Left out when none; an empty list is written as [].
    std::optional<std::vector<std::string>> origins;
    static constexpr auto json_record() {
        return json::record("BrowsingData", json::field("since", &BrowsingData::since),
                            json::field("types", &BrowsingData::types),
                            json::field("origins", &BrowsingData::origins, json::omit_if_none));
    }
    bool operator==(const BrowsingData&) const = default;
};

}  // namespace velmora::launch::history

#pragma once
// The JSON mapping of the records in history.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/launch/history.hpp"

namespace velmora::launch::history {

constexpr auto json_record(json::Of<HistoryItem>) {
    return json::record("HistoryItem", json::field("url", &HistoryItem::url),
                        json::field("title", &HistoryItem::title), json::field("favicon", &HistoryItem::favicon));
}

constexpr auto json_record(json::Of<HistoryQuery>) {
    return json::record("HistoryQuery", json::field("text", &HistoryQuery::text),
                        json::field("end_time", &HistoryQuery::end_time),
                        json::field("max_results", &HistoryQuery::max_results));
}

constexpr auto json_record(json::Of<BrowsingData>) {
    return json::record("BrowsingData", json::field("since", &BrowsingData::since),
                        json::field("types", &BrowsingData::types),
                        json::field("origins", &BrowsingData::origins, json::omit_if_none));
}

}  // namespace velmora::launch::history

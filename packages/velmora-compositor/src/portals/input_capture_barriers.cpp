// InputCapture's pointer barriers: read, accepted only along an outer edge of the zones
// they were measured against, and kept in the session and its EIS client.
#include <algorithm>
#include <utility>

#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/compositor/portals/input_capture.hpp"

namespace velmora::compositor::portals::input_capture {

namespace {

// Whether no zone holds any point of the column (or row) `outside` from `from` to `to`.
bool nothing_beyond(const std::vector<Zone>& zones, bool vertical, std::int64_t outside, std::int32_t from,
                    std::int32_t to) {
    // t is 64-bit so that ++t cannot overflow when to is the largest int32; the check costs one
    // contains call per point and zone.
    for (std::int64_t t = from; t <= to; ++t)
        for (const Zone& zone : zones)
            if (vertical ? zone.contains(outside, t) : zone.contains(t, outside)) return false;
    return true;
}

}  // namespace

// Reads one barrier entry. barrier_id must be a u, and position must be a struct whose first four
// fields are all int32, read as x1, y1, x2, y2. Extra fields are ignored, and anything else yields
// nothing.
std::optional<Requested> barrier(const dbus::VariantMap& entry) {
    const auto id = dbus::lookup<std::uint32_t>(entry, "barrier_id");
    if (!id) return std::nullopt;
    const auto position = entry.find("position");
    if (position == entry.end() || position->second.type() != '(') return std::nullopt;
    const auto& fields = position->second.items();
    if (fields.size() < 4) return std::nullopt;
    std::int32_t at[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto value = fields[i].as<std::int32_t>();
        if (!value) return std::nullopt;
        at[i] = *value;
    }
    return Requested{*id, at[0], at[1], at[2], at[3]};
}

// Finds the first zone that has the barrier's line as its first or last column (or row), holds the
// barrier's whole span, and has no zone just outside it. Example: with zones at x 0 width 1920 and
// at x 1920 width 1280, a vertical barrier at x 3199 matches the second zone's last column, 1920 +
// 1280 - 1, as a Right edge. nothing_beyond then checks column 3200.
std::optional<eis::Barrier> on_an_edge(const std::vector<Zone>& zones, const Requested& requested) {
    // A single point counts as neither and is refused.
    const bool vertical = requested.x1 == requested.x2 && requested.y1 != requested.y2;
    const bool horizontal = requested.y1 == requested.y2 && requested.x1 != requested.x2;
    if (!vertical && !horizontal) return std::nullopt;
    const std::int32_t line = vertical ? requested.x1 : requested.y1;
    const std::int32_t from = vertical ? std::min(requested.y1, requested.y2) : std::min(requested.x1, requested.x2);
    const std::int32_t to = vertical ? std::max(requested.y1, requested.y2) : std::max(requested.x1, requested.x2);
    for (const Zone& zone : zones) {
        // Across the line: the zone's first and last column (or row); along it: its span.
        const std::int64_t first = vertical ? zone.x : zone.y;
        // 64-bit, so that x plus width minus one cannot overflow.
        const std::int64_t last = first + (vertical ? zone.width : zone.height) - 1;
        const std::int64_t start = vertical ? zone.y : zone.x;
        const std::int64_t end = start + (vertical ? zone.height : zone.width) - 1;
        eis::Edge edge{};
        std::int64_t outside = 0;
        // One edge per zone: a zone one pixel wide is tried on its first side only.
        if (line == first) {
            edge = vertical ? eis::Edge::Left : eis::Edge::Top;
            outside = std::int64_t{line} - 1;
        } else if (line == last) {
            edge = vertical ? eis::Edge::Right : eis::Edge::Bottom;
            outside = std::int64_t{line} + 1;
        } else {
            continue;
        }
        // The barrier may be shorter than the zone's side but must not reach past it.
        if (from < start || to > end) continue;
        if (!nothing_beyond(zones, vertical, outside, from, to)) continue;
        // The endpoints go out sorted, whichever order the caller gave them in.
        return eis::Barrier{requested.id, line, from, to, edge};
    }
    return std::nullopt;
}

// Replaces the session's barriers wholesale with the accepted ones and replies with the ids of the
// refused ones.
void set_pointer_barriers(const InputCapture& portal, dbus::Invocation call) {
    const auto read = *call.read<dbus::ObjectPath, dbus::ObjectPath, std::string, dbus::VariantMap,
                                 std::vector<dbus::VariantMap>, std::uint32_t>();
    const std::string& handle = std::get<1>(read).value;
    const std::uint32_t zone_set = std::get<5>(read);
    // Malformed entries take no part: neither placed nor failed.
    std::vector<Requested> requested;
    for (const dbus::VariantMap& entry : std::get<4>(read))
        if (auto read_one = barrier(entry)) requested.push_back(*read_one);

    std::vector<eis::Barrier> accepted;
    std::vector<std::uint32_t> failed;
    portal.zones->with([&](const Zones& table) {
        for (const Requested& one : requested) {
            // A stale zone_set fails every barrier without looking at the zones.
            auto placed = zone_set == table.zone_set ? on_an_edge(table.zones, one) : std::nullopt;
            if (placed) {
                accepted.push_back(*placed);
            } else {
                failed.push_back(one.id);
            }
        }
    });
    {
        std::lock_guard hold(portal.inputs->lock);
        const auto found = portal.inputs->sessions.find(handle);
        // For an unknown session nothing is stored or sent, and the failed list is dropped.
        if (found == portal.inputs->sessions.end())
            return call.reply_error(dbus::Error::invalid_args("no session " + handle));
        Input& input = found->second;
        // The record keeps the list even with no client connected, so that ConnectToEIS can hand
        // it to a new client.
        if (input.capture) input.capture->orders.send(eis::order::Barriers{input.capture->id(), accepted});
        input.barriers = std::move(accepted);
    }
    call.reply(response(chosen, {{"failed_barriers", dbus::Variant::of(failed)}}));
}

}  // namespace velmora::compositor::portals::input_capture

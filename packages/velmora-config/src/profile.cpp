// Choosing the profile that fits the connected monitors and laying it out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "velmora/config/output.hpp"
#include "velmora/text.hpp"
#include "velmora/invariant.hpp"

namespace velmora::config {
namespace {

constexpr std::int64_t profile_coordinate_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t coordinate_min = std::numeric_limits<std::int32_t>::min();
constexpr double logical_max = 4294967295.0;

std::string profile_size_text(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

bool turned(Transform transform) {
    return transform == Transform::rotate_90 || transform == Transform::rotate_270;
}

// Whether the profile names every connected monitor exactly once.
bool applies(const Profile& profile, const std::vector<Connected>& monitors) {
    if (profile.displays.size() != monitors.size()) return false;
    std::vector<const Connected*> taken;
    for (const auto& entry : profile.displays) {
        const Connected* monitor = find_monitor(entry.display, monitors);
        if (monitor == nullptr) return false;
        for (const Connected* earlier : taken) {
            if (earlier->id == monitor->id) return false;
        }
        taken.push_back(monitor);
    }
    return true;
}

std::optional<std::string> mode_fault(const Profile& profile, const std::vector<Connected>& monitors) {
    for (const auto& entry : profile.displays) {
        if (!entry.mode) continue;
        const Size current = found(entry.display, monitors).mode;
        if (*entry.mode != current) {
            return "output profile " + profile.name + " is written for " + entry.display + " at " +
                   profile_size_text(*entry.mode) + " and it is scanning out " + profile_size_text(current) +
                   "; this desktop places a monitor at the mode it reports and does not set one, so the profile "
                   "cannot be applied as written";
        }
    }
    return std::nullopt;
}

// Half-open extent of the placed displays along one axis.
struct Extent {
    std::int64_t near = 0;
    std::int64_t span = 0;
    const Placed* far = nullptr;
};

Extent extent(const std::vector<Placed>& displays, Axis axis) {
    const auto near = [&](const Placed& d) { return std::int64_t{axis == Axis::across ? d.position.x : d.position.y}; };
    const auto far = [&](const Placed& d) {
        return near(d) + (axis == Axis::across ? d.size.width : d.size.height);
    };
    Extent e{near(displays.front()), 0, &displays.front()};
    for (const auto& d : displays) {
        e.near = std::min(e.near, near(d));
        if (far(d) >= far(*e.far)) e.far = &d;
    }
    e.span = far(*e.far) - e.near;
    check(e.span >= 0, "a span measured from the nearest edge is non-negative");
    return e;
}

}  // namespace

const Connected* find_monitor(std::string_view text, const std::vector<Connected>& monitors) {
    for (const auto& monitor : monitors) {
        for (const std::string* name : {&monitor.id, &monitor.name, &monitor.spelled_name}) {
            if (!name->empty() && *name == text) return &monitor;
        }
    }
    return nullptr;
}

const Connected& found(std::string_view text, const std::vector<Connected>& monitors) {
    const Connected* monitor = find_monitor(text, monitors);
    if (monitor == nullptr) invariant_broken("a profile is only applied to the displays it matched");
    return *monitor;
}

Result<Layout, std::string> Layout::of(const Profile& profile, const std::vector<Connected>& monitors) {
    Layout layout;
    layout.name = profile.name;

    // Size each enabled display.
    std::vector<bool> positioned;
    for (const auto& entry : profile.displays) {
        if (!entry.enabled) continue;
        const Connected& monitor = found(entry.display, monitors);
        const Size mode = monitor.mode;
        const double across = turned(entry.transform) ? mode.height : mode.width;
        const double down = turned(entry.transform) ? mode.width : mode.height;
        const double width = std::round(across / entry.scale);
        const double height = std::round(down / entry.scale);
        if (!(width >= 1 && width <= logical_max) || !(height >= 1 && height <= logical_max)) {
            return fail("output profile " + profile.name + " scales " + entry.display + " by " +
                        velmora::text::shortest_decimal(entry.scale) + ", which leaves less than one logical pixel of its " +
                        profile_size_text(mode) + " mode");
        }
        layout.displays.push_back(Placed{
            monitor.id, entry.position.value_or(Position{}), mode,
            Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}, entry.scale,
            entry.transform});
        positioned.push_back(entry.position.has_value());
    }
    check(!layout.displays.empty(), "a profile enables at least one display");

    // The unpositioned displays stand in a row right of the positioned ones, level with the
    // highest of them.
    std::int64_t row_x = 0;
    std::int64_t row_y = 0;
    bool any_positioned = false;
    for (std::size_t i = 0; i < layout.displays.size(); ++i) {
        if (!positioned[i]) continue;
        const Placed& d = layout.displays[i];
        const std::int64_t end = std::int64_t{d.position.x} + d.size.width;
        row_x = any_positioned ? std::max(row_x, end) : end;
        row_y = any_positioned ? std::min<std::int64_t>(row_y, d.position.y) : d.position.y;
        any_positioned = true;
    }
    for (std::size_t i = 0; i < layout.displays.size(); ++i) {
        if (positioned[i]) continue;
        Placed& d = layout.displays[i];
        if (row_x > profile_coordinate_max || row_x < coordinate_min) {
            return fail("output profile " + profile.name + " has no position for " + d.name +
                        ": its positioned displays end beyond what a corner of one desktop can describe");
        }
        d.position = Position{static_cast<std::int32_t>(row_x), static_cast<std::int32_t>(row_y)};
        row_x += d.size.width;
    }

    const Extent across = extent(layout.displays, Axis::across);
    const Extent down = extent(layout.displays, Axis::down);
    for (const Extent* e : {&across, &down}) {
        if (e->span > profile_coordinate_max) {
            return fail("output profile " + profile.name + " reaches " + e->far->name + " at (" +
                        std::to_string(e->far->position.x) + ", " + std::to_string(e->far->position.y) +
                        "), which puts the desktop's far corner beyond what a position on one desktop can describe");
        }
    }

    for (auto& d : layout.displays) {
        const std::int64_t x = d.position.x - across.near;
        const std::int64_t y = d.position.y - down.near;
        check(x >= 0 && x <= profile_coordinate_max && y >= 0 && y <= profile_coordinate_max,
              "a layout's span is checked before its displays are placed");
        d.position = Position{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    }
    layout.width = static_cast<std::uint32_t>(across.span);
    layout.height = static_cast<std::uint32_t>(down.span);
    return layout;
}

Result<std::vector<ScanoutEntry>, std::string> scanout(const Profile& profile,
                                                       const std::vector<Connected>& monitors,
                                                       const std::vector<Placed>& placed) {
    // The row takes the placed displays left to right, top to bottom (entry order among equal
    // corners), then the disabled monitors in entry order.
    std::vector<const Placed*> sorted;
    for (const auto& d : placed) sorted.push_back(&d);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Placed* a, const Placed* b) {
        return std::pair(a->position.x, a->position.y) < std::pair(b->position.x, b->position.y);
    });
    std::vector<std::pair<std::string, Size>> row;  // monitor id and mode, in row order
    for (const Placed* d : sorted) row.emplace_back(d->name, d->mode);
    for (const auto& entry : profile.displays) {
        if (entry.enabled) continue;
        const Connected& monitor = found(entry.display, monitors);
        row.emplace_back(monitor.id, monitor.mode);
    }

    std::vector<std::pair<std::string, Offset>> places;
    std::int64_t offset = 0;
    for (const auto& [id, mode] : row) {
        if (offset > profile_coordinate_max) {
            return fail("output profile " + profile.name + " spans so many pixels across that " + id +
                        " starts beyond what a corner of one desktop can describe");
        }
        places.emplace_back(id, Offset{static_cast<std::uint32_t>(offset), 0});
        offset += mode.width;
    }

    std::vector<ScanoutEntry> entries;
    for (const auto& entry : profile.displays) {
        const std::string& id = found(entry.display, monitors).id;
        const auto place = std::find_if(places.begin(), places.end(), [&](const auto& p) { return p.first == id; });
        check(place != places.end(), "every display the profile names is in the row");
        std::optional<Area> area;
        if (entry.enabled) {
            const auto d = std::find_if(placed.begin(), placed.end(), [&](const Placed& p) { return p.name == id; });
            if (d != placed.end()) area = Area{d->position, d->size};
        }
        entries.push_back(ScanoutEntry{id, place->second, entry.scale, area, entry.enabled, entry.transform});
    }
    return entries;
}

Result<std::optional<Layout>, std::string> OutputConfig::layout(const std::vector<Connected>& monitors) const {
    for (const auto& profile : profiles) {
        if (!applies(profile, monitors)) continue;
        if (auto fault = mode_fault(profile, monitors)) return fail(std::move(*fault));
        auto placed = Layout::of(profile, monitors);
        if (!placed) return fail(std::move(placed).error());
        auto row = scanout(profile, monitors, placed->displays);
        if (!row) return fail(std::move(row).error());
        placed->scanout = std::move(row).value();
        return std::optional<Layout>(std::move(placed).value());
    }
    return std::optional<Layout>{};
}

}  // namespace velmora::config

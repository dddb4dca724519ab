// Kept screen-cast grants against what can be cast now, and cast sources turned into entries.
#include <algorithm>
#include <set>

#include "velmora/host/portals/cast_grants.hpp"

namespace velmora::host::cast_grants {

namespace {

// Desk arithmetic wraps like the 32-bit numbers it stores instead of overflowing.
std::int32_t plus(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t minus(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int64_t overlap(const Area& a, const Area& m) {
    const std::int32_t across = minus(std::min(plus(m.x, m.width), plus(a.x, a.width)), std::max(m.x, a.x));
    const std::int32_t down = minus(std::min(plus(m.y, m.height), plus(a.y, a.height)), std::max(m.y, a.y));
    return std::int64_t{std::max(0, across)} * std::int64_t{std::max(0, down)};
}

const Placed* monitor_named(const std::vector<Open>& open, const std::string& name) {
    for (const Open& one : open)
        if (const auto* monitor = std::get_if<Placed>(&one); monitor && monitor->name == name) return monitor;
    return nullptr;
}

std::optional<Restored> match_window(const Shared::Window& kept, const std::vector<Open>& open,
                                     std::set<std::string>& taken) {
    const open::Window* first = nullptr;
    for (const Open& one : open) {
        const auto* window = std::get_if<open::Window>(&one);
        if (!window || window->app_id != kept.app_id || taken.contains(window->id)) continue;
        if (window->title == kept.title) {
            first = window;
            break;
        }
        if (!first) first = window;
    }
    if (!first) return std::nullopt;
    taken.insert(first->id);
    return restored::Window{first->id};
}

template <class Kind>
const Castable* current_one(const std::vector<Castable>& current, const auto& same) {
    const auto found = std::find_if(current.begin(), current.end(), [&](const Castable& c) {
        const auto* kind = std::get_if<Kind>(&c.source);
        return kind && same(*kind);
    });
    return found == current.end() ? nullptr : &*found;
}

}  // namespace

std::optional<Shared> Shared::region(const Area& area, const std::vector<Placed>& monitors) {
    const Placed* best = nullptr;
    std::int64_t most = 0;
    for (const Placed& monitor : monitors) {
        const std::int64_t shared = overlap(area, monitor.area);
        if (shared > 0 && shared >= most) {
            best = &monitor;
            most = shared;
        }
    }
    if (!best) return std::nullopt;
    return Shared::Region{best->name,
                          {minus(area.x, best->area.x), minus(area.y, best->area.y)},
                          {area.width, area.height}};
}

std::optional<std::vector<Restored>> matched(const List& kept, const std::vector<Open>& open) {
    std::vector<Restored> out;
    out.reserve(kept.size());
    std::set<std::string> taken;
    for (const Shared& entry : kept) {
        std::optional<Restored> one;
        if (const auto* window = std::get_if<Shared::Window>(&entry)) {
            one = match_window(*window, open, taken);
        } else if (const auto* monitor = std::get_if<Shared::Monitor>(&entry)) {
            if (monitor_named(open, monitor->name)) one = restored::Monitor{monitor->name};
        } else if (const auto* browser = std::get_if<Shared::BrowserWindow>(&entry)) {
            one = restored::BrowserWindow{browser->id, browser->title};
        } else if (const auto* region = std::get_if<Shared::Region>(&entry)) {
            if (const Placed* on = monitor_named(open, region->monitor))
                one = restored::Region{{plus(on->area.x, region->offset.first), plus(on->area.y, region->offset.second),
                                        region->size.first, region->size.second}};
        }
        if (!one) return std::nullopt;
        out.push_back(std::move(*one));
    }
    return out;
}

std::vector<Placed> placed(const std::vector<Castable>& current) {
    std::vector<Placed> out;
    for (const Castable& one : current)
        if (const auto* monitor = std::get_if<Castable::Monitor>(&one.source); monitor && one.bounds)
            out.push_back({monitor->name, *one.bounds});
    return out;
}

std::vector<Open> open_now(const std::vector<Castable>& current, std::uint32_t types) {
    std::vector<Open> out;
    if (types & window_bit)
        for (const Castable& one : current)
            if (const auto* window = std::get_if<Castable::Window>(&one.source))
                out.push_back(open::Window{window->id, one.app_id, one.title});
    for (Placed& monitor : placed(current)) out.push_back(std::move(monitor));
    return out;
}

std::optional<std::vector<Castable>> castable(const std::vector<Restored>& restored,
                                              const std::vector<Castable>& current, std::uint32_t types) {
    std::vector<Castable> out;
    out.reserve(restored.size());
    for (const Restored& entry : restored) {
        const Castable* found = nullptr;
        std::optional<Castable> made;
        if (const auto* window = std::get_if<restored::Window>(&entry)) {
            found = current_one<Castable::Window>(current, [&](const auto& w) { return w.id == window->id; });
        } else if (const auto* monitor = std::get_if<restored::Monitor>(&entry)) {
            found = current_one<Castable::Monitor>(current, [&](const auto& m) { return m.name == monitor->name; });
        } else if (const auto* browser = std::get_if<restored::BrowserWindow>(&entry)) {
            if (types & window_bit) made = Castable{browser->title, "", Castable::BrowserWindow{browser->id}, std::nullopt};
        } else if (const auto* region = std::get_if<restored::Region>(&entry)) {
            if (types & virtual_bit) made = Castable{"", "", Castable::Region{region->area}, region->area};
        }
        if (found) made = *found;
        if (!made) return std::nullopt;
        out.push_back(std::move(*made));
    }
    return out;
}

std::optional<List> to_keep(const std::vector<Castable>& cast, const std::vector<Placed>& monitors,
                            std::uint8_t persist_mode) {
    List out;
    out.reserve(cast.size());
    for (const Castable& one : cast) {
        std::optional<Shared> entry;
        if (std::holds_alternative<Castable::Window>(one.source)) {
            entry = Shared::Window{one.app_id, one.title};
        } else if (const auto* monitor = std::get_if<Castable::Monitor>(&one.source)) {
            entry = Shared::Monitor{monitor->name};
        } else if (const auto* browser = std::get_if<Castable::BrowserWindow>(&one.source)) {
            if (persist_mode != 2) entry = Shared::BrowserWindow{browser->id, one.title};
        } else if (const auto* region = std::get_if<Castable::Region>(&one.source)) {
            entry = Shared::region(region->area, monitors);
        }
        if (!entry) return std::nullopt;
        out.push_back(std::move(*entry));
    }
    return out;
}

}  // namespace velmora::host::cast_grants

#include "velmora/host/tray/registry.hpp"

#include <algorithm>

#include "velmora/invariant.hpp"

namespace velmora::host::tray {

std::optional<std::string> Registry::register_item(const std::string& bus, const std::string& owner,
                                                   const std::string& path) {
    std::string id = bus + path;
    for (const Entry& entry : entries_)
        if (entry.id == id) return std::nullopt;
    entries_.push_back(Entry{id, bus, owner, path, std::nullopt, std::nullopt});
    return id;
}

std::vector<std::string> Registry::vanished(const std::string& name) {
    std::vector<std::string> removed;
    std::vector<Entry> kept;
    for (Entry& entry : entries_) {
        if (entry.owner == name || entry.bus == name) {
            removed.push_back(std::move(entry.id));
        } else {
            kept.push_back(std::move(entry));
        }
    }
    entries_ = std::move(kept);
    return removed;
}

void Registry::moved(const std::string& name, const std::string& owner) {
    for (Entry& entry : entries_)
        if (entry.bus == name) entry.owner = owner;
}

std::vector<std::string> Registry::sent_by(const std::string& sender, const std::string& path) const {
    std::vector<std::string> ids;
    for (const Entry& entry : entries_)
        if (entry.owner == sender && entry.path == path) ids.push_back(entry.id);
    return ids;
}

std::vector<std::string> Registry::ids() const {
    std::vector<std::string> ids;
    for (const Entry& entry : entries_) ids.push_back(entry.id);
    return ids;
}

std::map<std::string, std::size_t> Registry::held() const {
    std::map<std::string, std::size_t> held;
    for (const Entry& entry : entries_) ++held[entry.owner];
    return held;
}

std::optional<Address> Registry::address(const std::string& id) const {
    for (const Entry& entry : entries_)
        if (entry.id == id) return Address{entry.bus, entry.path};
    return std::nullopt;
}

std::optional<Address> Registry::clicked(const std::string& name) const {
    for (const Entry& entry : entries_)
        if (entry.name == name) return Address{entry.bus, entry.path};
    return std::nullopt;
}

std::string Registry::named(const std::string& id, const std::string& wanted) {
    std::vector<std::string> taken;
    for (const Entry& entry : entries_)
        if (entry.name) taken.push_back(*entry.name);
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.id == id; });
    check(found != entries_.end(), "only an item held is named");
    if (found->name) return *found->name;
    const std::string base = wanted.empty() ? id : wanted;
    std::string candidate = base;
    for (std::uint64_t counter = 2; std::find(taken.begin(), taken.end(), candidate) != taken.end(); ++counter)
        candidate = base + "#" + std::to_string(counter);
    found->name = candidate;
    return candidate;
}

void Registry::show(const std::string& id, std::optional<protocol::TrayItem> item) {
    for (Entry& entry : entries_) {
        if (entry.id != id) continue;
        entry.item = std::move(item);
        return;
    }
}

std::vector<protocol::TrayItem> Registry::items() const {
    std::vector<protocol::TrayItem> items;
    for (const Entry& entry : entries_)
        if (entry.item) items.push_back(*entry.item);
    return items;
}

}  // namespace velmora::host::tray

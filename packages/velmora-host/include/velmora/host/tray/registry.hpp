#pragma once
// The status-notifier items that registered with the watcher: where each lives on the bus,
// which bus events concern it, and what the shell is shown of it. Plain data of the tray
// thread.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/protocol/desktop_state.hpp"

namespace velmora::host::tray {

// Bus name and object path.
using Address = std::pair<std::string, std::string>;

class Registry {
public:
    // The new id (bus name followed by path); nothing when that id is registered already.
    std::optional<std::string> register_item(const std::string& bus, const std::string& owner, const std::string& path);
    // Removes the entries whose owner or bus name is `name`; their ids in registration order.
    std::vector<std::string> vanished(const std::string& name);
    // The bus name passed to a new owner.
    void moved(const std::string& name, const std::string& owner);
    std::vector<std::string> sent_by(const std::string& sender, const std::string& path) const;
    std::vector<std::string> ids() const;
    // How many entries each owner holds.
    std::map<std::string, std::size_t> held() const;
    std::optional<Address> address(const std::string& id) const;
    // The entry the shell knows by that public name.
    std::optional<Address> clicked(const std::string& name) const;
    // The entry's public name: fixed at its first call, `wanted` (or the id) made unique with
    // #2, #3, ...
    std::string named(const std::string& id, const std::string& wanted);
    // Nothing hides the entry; an item for an id not held is dropped.
    void show(const std::string& id, std::optional<protocol::TrayItem> item);
    std::vector<protocol::TrayItem> items() const;

private:
    struct Entry {
        std::string id;
        std::string bus;
        std::string owner;
        std::string path;
        std::optional<std::string> name;
        std::optional<protocol::TrayItem> item;
    };
    std::vector<Entry> entries_;
};

}  // namespace velmora::host::tray

#pragma once
// The bookkeeping of item reads: one read in flight per item, the requests made meanwhile
// folded into one more, and late results recognised by their number.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "velmora/host/tray/registry.hpp"

namespace velmora::host::tray {

struct Done {};
struct Again {
    std::uint64_t number = 0;
};
struct Stale {};
using Landing = std::variant<Done, Again, Stale>;

class Reads {
public:
    // The number of a read to start now; nothing when one is in flight (it is then read again).
    std::optional<std::uint64_t> wanted(const std::string& id);
    Landing landed(const std::string& id, std::uint64_t number);
    // Marks the item hung; true the first time.
    bool hung(const std::string& id);
    void forget(const std::string& id);

private:
    struct Flight {
        std::uint64_t number = 0;
        bool again = false;
    };
    std::map<std::string, Flight> flights_;
    std::set<std::string> hung_;
    std::uint64_t next_ = 0;
};

// Where the item lives that `sender` registered under `service`: a bus name alone (at
// /StatusNotifierItem), an object path (on the sender), or a bus name followed by a path.
Address address(const std::string& service, const std::string& sender);

}  // namespace velmora::host::tray

#include "velmora/host/tray/reads.hpp"

namespace velmora::host::tray {

std::optional<std::uint64_t> Reads::wanted(const std::string& id) {
    if (const auto found = flights_.find(id); found != flights_.end()) {
        found->second.again = true;
        return std::nullopt;
    }
    const std::uint64_t number = next_++;
    flights_.emplace(id, Flight{number, false});
    return number;
}

Landing Reads::landed(const std::string& id, std::uint64_t number) {
    const auto found = flights_.find(id);
    if (found == flights_.end() || found->second.number != number) return Stale{};
    if (!found->second.again) {
        flights_.erase(found);
        return Done{};
    }
    found->second = Flight{next_++, false};
    return Again{found->second.number};
}

bool Reads::hung(const std::string& id) { return hung_.insert(id).second; }

void Reads::forget(const std::string& id) {
    flights_.erase(id);
    hung_.erase(id);
}

Address address(const std::string& service, const std::string& sender) {
    const auto slash = service.find('/');
    if (slash == std::string::npos) return {service, "/StatusNotifierItem"};
    if (slash == 0) return {sender, service};
    return {service.substr(0, slash), service.substr(slash)};
}

}  // namespace velmora::host::tray

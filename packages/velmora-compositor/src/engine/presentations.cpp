/*
 * Tracks, per app id, the presentation awaited after a map or resize. appeared and resized record
 * a Pending number. A commit answering that number or a later one turns the entry into Committed
 * with the engine's frame. A frame number greater than that frame presents it and erases the
 * entry. Calls that arrive in any other order leave the entry unchanged.
 */
#include "velmora/compositor/engine/presentations.hpp"

namespace velmora::compositor::presentations {

void Presentations::appeared(const std::string& app_id) { awaited_.insert_or_assign(app_id, Pending{0}); }

void Presentations::resized(const std::string& app_id, std::uint64_t number) {
    awaited_.insert_or_assign(app_id, Pending{number});
}

void Presentations::committed(const std::string& app_id, std::uint64_t answered, std::optional<std::uint64_t> frame) {
    const auto found = awaited_.find(app_id);
    if (found == awaited_.end()) return;
    const auto* pending = std::get_if<Pending>(&found->second);
    // A commit that answers an older resize, such as answered 4 while after is 5, leaves the entry
    // Pending.
    if (pending == nullptr || answered < pending->after) return;
    found->second = Committed{frame.value_or(0)};
}

bool Presentations::presented(const std::string& app_id, std::uint64_t frame) {
    const auto found = awaited_.find(app_id);
    if (found == awaited_.end()) return false;
    const auto* committed = std::get_if<Committed>(&found->second);
    if (committed == nullptr || frame <= committed->frame) return false;
    awaited_.erase(found);
    return true;
}

std::optional<Awaited> Presentations::awaited(const std::string& app_id) const {
    const auto found = awaited_.find(app_id);
    if (found == awaited_.end()) return std::nullopt;
    return found->second;
}

}  // namespace velmora::compositor::presentations

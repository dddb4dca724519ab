/*
 * Keeps, for each surface, the buffers handed to the engine until the engine releases them,
 * marking each one as current or as superseded since a given instant. Showing a buffer on a
 * surface supersedes all the others there. Superseded buffers are returned by expired once they
 * have been held for hold_time, while the current one never expires. A surface whose last buffer
 * leaves is removed, so held_ never holds an empty map.
 */
#include "velmora/compositor/engine/engine_buffers.hpp"

#include <algorithm>

namespace velmora::compositor {

// Every buffer on this surface that is not yet superseded is stamped with now before the new one
// goes in unstamped, so each surface has at most one current buffer.
void HeldBuffers::shown(std::uint32_t surface, std::uint64_t buffer, Submitted value, Instant now) {
    auto& buffers = held_[surface];
    for (auto& [id, held] : buffers) {
        if (!held.since) held.since = now;
    }
    buffers.insert_or_assign(buffer, Held{std::move(value), std::nullopt});
}

std::optional<std::pair<std::uint64_t, Submitted>> HeldBuffers::current(std::uint32_t surface) const {
    const auto found = held_.find(surface);
    if (found == held_.end()) return std::nullopt;
    for (const auto& [buffer, held] : found->second)
        if (!held.since) return std::pair(buffer, held.value);
    return std::nullopt;
}

// An unknown surface or buffer returns nothing, so a repeated release does nothing.
std::optional<Submitted> HeldBuffers::release(std::uint32_t surface, std::uint64_t buffer) {
    auto found = held_.find(surface);
    if (found == held_.end()) return std::nullopt;
    auto entry = found->second.find(buffer);
    if (entry == found->second.end()) return std::nullopt;
    Submitted value = std::move(entry->second.value);
    found->second.erase(entry);
    if (found->second.empty()) held_.erase(found);
    return value;
}

// A buffer superseded at instant t is returned once now reaches t + hold_time.
std::vector<std::pair<std::pair<std::uint32_t, std::uint64_t>, Held>> HeldBuffers::expired(Instant now) {
    std::vector<std::pair<std::pair<std::uint32_t, std::uint64_t>, Held>> out;
    for (auto surface = held_.begin(); surface != held_.end();) {
        auto& buffers = surface->second;
        for (auto entry = buffers.begin(); entry != buffers.end();) {
            if (entry->second.since && *entry->second.since + hold_time <= now) {
                out.emplace_back(std::pair(surface->first, entry->first), std::move(entry->second));
                entry = buffers.erase(entry);
            } else {
                ++entry;
            }
        }
        surface = buffers.empty() ? held_.erase(surface) : std::next(surface);
    }
    return out;
}

// Empties everything, putting stamped buffers in superseded and unstamped ones in current.
HeldBuffers::All HeldBuffers::take_all() {
    All all;
    for (auto& [surface, buffers] : held_) {
        for (auto& [buffer, held] : buffers) {
            (held.since ? all.superseded : all.current).emplace_back(std::pair(surface, buffer), std::move(held.value));
        }
    }
    held_.clear();
    return all;
}

std::vector<Submitted> HeldBuffers::take_surface(std::uint32_t surface) {
    std::vector<Submitted> out;
    auto found = held_.find(surface);
    if (found == held_.end()) return out;
    for (auto& [buffer, held] : found->second) out.push_back(std::move(held.value));
    held_.erase(found);
    return out;
}

// The oldest supersede stamp across all surfaces, or none when no buffer is superseded.
std::optional<Instant> HeldBuffers::earliest_since() const {
    std::optional<Instant> earliest;
    for (const auto& [surface, buffers] : held_) {
        for (const auto& [buffer, held] : buffers) {
            if (held.since && (!earliest || *held.since < *earliest)) earliest = held.since;
        }
    }
    return earliest;
}

}  // namespace velmora::compositor

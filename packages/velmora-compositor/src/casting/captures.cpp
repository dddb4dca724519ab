/*
 * Tracks the engine's running desktop captures, one per display, each shared by the streams that
 * own it. wanted turns a stream's pieces into per-display capture sizes. Captures::show then
 * starts, resizes or joins captures to match, and drops the stream from any it no longer wants;
 * forget drops it from all of them. A capture is stopped as soon as its last owner leaves, so
 * every entry in running_ keeps at least one owner. Kept holds a capture's latest frame and
 * releases engine buffer tokens through the Capturer.
 */
#include "velmora/compositor/casting/captures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::compositor::casting {

namespace captures {

// The new frame takes the old one's place before any release, so the previous image is gone by the
// time its buffer is released. A frame holding no engine buffer has its token released at once;
// one that holds a buffer keeps its token until the next replace.
void Kept::replace(std::uint32_t handle, std::uint64_t token, Frame fresh, Capturer& capturer) {
    const bool holds = fresh.holds_engine_buffer;
    frame = std::move(fresh);
    const std::optional<std::uint64_t> older = std::exchange(held, holds ? std::optional(token) : std::nullopt);
    if (!holds) capturer.release(handle, token);
    if (older) capturer.release(handle, *older);
}

// Gives one size per piece whose screen is known, at the screen's scaled size: 1920 by 1080 at
// scale 1.5 asks for 2880 by 1620. Two pieces on one screen give two entries for the same display,
// and show treats them as one capture.
std::vector<Wanted> wanted(std::span<const region::Screen> screens, std::span<const region::Piece> pieces) {
    std::vector<Wanted> sizes;
    for (const region::Piece& piece : pieces) {
        const auto screen = std::find_if(screens.begin(), screens.end(),
                                         [&](const region::Screen& s) { return s.id == piece.screen; });
        if (screen == screens.end()) continue;
        sizes.push_back({screen->id, region::nearest_unsigned(screen->width * screen->scale),
                         region::nearest_unsigned(screen->height * screen->scale)});
    }
    return sizes;
}

}  // namespace captures

Result<Unit, std::string> Captures::show(StreamId owner, std::span<const captures::Wanted> wanted,
                                         Capturer& capturer) {
    for (const captures::Wanted& want : wanted) {
        if (auto found = running_.find(want.display); found != running_.end()) {
            captures::Running& running = found->second;
            if (running.width != want.width || running.height != want.height) {
                running.width = want.width;
                running.height = want.height;
                capturer.resize(running.handle, want.width, want.height);
            }
            running.owners.insert(owner);
            continue;
        }
        auto started = capturer.start(want.display, want.width, want.height, captures::rate);
        // A failed start undoes the whole call. forget removes this owner from every capture and
        // stops any it alone held, including captures started earlier in this loop.
        if (!started) {
            forget(owner, capturer);
            return fail(std::move(started).error());
        }
        running_.emplace(want.display, captures::Running{.kept = {},
                                                         .owners = {owner},
                                                         .width = want.width,
                                                         .height = want.height,
                                                         .handle = *started});
    }
    // Captures this owner held but no longer wants lose it as an owner, and those left with no
    // owner are stopped.
    for (auto it = running_.begin(); it != running_.end();) {
        const bool kept = std::any_of(wanted.begin(), wanted.end(),
                                      [&](const captures::Wanted& want) { return want.display == it->first; });
        if (!kept && it->second.owners.erase(owner) && it->second.owners.empty()) {
            capturer.stop(it->second.handle);
            it = running_.erase(it);
        } else {
            ++it;
        }
    }
    return Unit{};
}

void Captures::forget(StreamId owner, Capturer& capturer) {
    for (auto it = running_.begin(); it != running_.end();) {
        it->second.owners.erase(owner);
        if (it->second.owners.empty()) {
            capturer.stop(it->second.handle);
            it = running_.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<StreamId> Captures::streams_of(std::int64_t display) const {
    const auto found = running_.find(display);
    if (found == running_.end()) return {};
    return {found->second.owners.begin(), found->second.owners.end()};
}

const captures::Running* Captures::find(std::int64_t display) const {
    const auto found = running_.find(display);
    return found == running_.end() ? nullptr : &found->second;
}

std::optional<std::pair<std::int64_t, captures::Running*>> Captures::by_handle(std::uint32_t handle) {
    for (auto& [display, running] : running_)
        if (running.handle == handle) return std::pair(display, &running);
    return std::nullopt;
}

}  // namespace velmora::compositor::casting

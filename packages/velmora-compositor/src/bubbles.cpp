/*
 * Shows subsurfaces as bubbles of their parent window. place_the_bubbles is the entry for a
 * commit: it places the committed surface with the commit's size, then each child and each bubble
 * recorded on it without a size, so those can only move. place_a_bubble chooses among three cases:
 * a parent missing from the window table removes a known bubble, a known bubble whose rectangle
 * changed is told as a move, and an unknown surface with a size is announced through popup_placed
 * and entered in both tables. remove_a_bubble undoes that entry and forgets the id's buffers,
 * limits and frames.
 */
#include <algorithm>

#include "velmora/compositor/windows.hpp"
#include "velmora/log.hpp"

// Subsurfaces shown as popups ("bubbles") of the window under them: the shell draws each as
// an element of its own beside its parent, so it needs the parent's id and a place relative
// to the parent's window geometry.
namespace velmora::compositor {

namespace {

// Log target for the bubble messages; place_a_bubble also passes it to remove_a_bubble as
// logged_at.
constexpr const char* target = "velmora_compositor::popups";

// The subsurface's position on its parent, less the origin of the parent's window geometry.
std::pair<double, double> bubble_position(const wayland::Surface& surface, const wayland::Surface& parent) {
    const wayland::Point at = surface.position();
    const std::optional<wayland::Rect> geometry = parent.current().window_geometry;
    // Subtracting in 64 bits keeps the difference from overflowing before it is cut back to 32. At
    // (10, 20) on a parent whose geometry starts at (4, 6), the bubble lies at (6, 14). Without
    // geometry the position is used as it is.
    const std::int32_t x = geometry ? std::int32_t(std::int64_t(at.x) - geometry->x) : at.x;
    const std::int32_t y = geometry ? std::int32_t(std::int64_t(at.y) - geometry->y) : at.y;
    return {double(x), double(y)};
}

}  // namespace

void Windows::place_the_bubbles(wayland::Surface& surface, std::optional<std::pair<double, double>> size) {
    // The list is gathered before any placing because place_a_bubble can erase from bubbles_,
    // which would break a loop running over it.
    std::vector<wayland::Surface*> under = surface.children();
    for (const Bubble& bubble : bubbles_)
        if (bubble.parent == &surface) under.push_back(bubble.surface);
    place_a_bubble(surface, size);
    for (wayland::Surface* child : under) place_a_bubble(*child, std::nullopt);
}

void Windows::place_a_bubble(wayland::Surface& surface, std::optional<std::pair<double, double>> size) {
    const auto found = std::find_if(bubbles_.begin(), bubbles_.end(),
                                    [&](const Bubble& bubble) { return bubble.surface == &surface; });
    const std::size_t index = std::size_t(found - bubbles_.begin());
    const bool known = found != bubbles_.end();
    const wayland::Surface* parent = surface.parent();
    const auto parent_entry = parent != nullptr ? windows_.find(parent) : windows_.end();
    // A parent outside the window table, or no parent at all, hides a bubble that was already
    // shown.
    if (parent_entry == windows_.end()) {
        if (known) remove_a_bubble(index, target, "bubble hidden -> Host::app_closed");
        return;
    }
    const auto position = bubble_position(surface, *parent);
    const double x = position.first;
    const double y = position.second;
    if (known) {
        Bubble& bubble = bubbles_[index];
        // A move without a size keeps the width and height last told.
        const std::array<double, 4> placed{x, y, size ? size->first : bubble.placed[2],
                                           size ? size->second : bubble.placed[3]};
        // An unchanged rectangle tells the pages nothing, so placing the same surface twice in one
        // pass is harmless.
        if (placed == bubble.placed) return;
        bubble.placed = placed;
        Messages moved = with_host(
            [&](Model& model) { return model.popup_moved(bubble.id, placed[0], placed[1], placed[2], placed[3]); });
        for (protocol::HostMessage& message : moved)
            tell_the_move(*hub_, frames_.engine_syncs_frames(), frames_.held_moves, std::move(message));
        return;
    }
    // A subsurface becomes a bubble only by a commit of its own that attaches a buffer.
    if (!size) return;
    const std::string parent_id = parent_entry->second.id;
    auto placed = hub_->host.with([&](Model& model) {
        return model.popup_placed(parent_id, false, x, y, size->first, size->second);
    });
    if (!placed) return;
    log::debug(target, "bubble mapped -> Host::popup_placed",
               {log::Field::text("app_id", placed->id), log::Field::text("parent", parent_id)});
    // Entering the bubble in the window table lets its own subsurfaces find it as their parent.
    windows_.insert_or_assign(&surface, WindowEntry{placed->id, Role::Bubble});
    bubbles_.push_back(Bubble{placed->id, &surface, parent, {x, y, size->first, size->second}});
    tell_the_move(*hub_, frames_.engine_syncs_frames(), frames_.held_moves, std::move(placed->message));
}

void Windows::remove_a_bubble(std::size_t index, const char* logged_at, const char* why) {
    // Copied, since the erase below would leave a reference to it dangling.
    const Bubble bubble = bubbles_.at(index);
    bubbles_.erase(bubbles_.begin() + std::ptrdiff_t(index));
    windows_.erase(bubble.surface);
    log::debug(logged_at, why, {log::Field::text("app_id", bubble.id)});
    last_buffers_.erase(bubble.id);
    limits_told_.erase(bubble.id);
    forget(frames_, bubble.id);
}

}  // namespace velmora::compositor

/*
 * Runs the compositor side of screen casts: a map of casts by stream id, each with its negotiated
 * format, PipeWire buffer targets and frame pacing. heard applies messages from the PipeWire
 * thread, offer and fill turn new damage into filled buffers, and moved turns pointer motion into
 * arrow damage. send_the_due and next_due drive frames that pacing held back. Messages to PipeWire
 * go through a link that send starts on first use. A cast only gets frames after a Format has
 * created its pacing and Streaming is on.
 */
#include "velmora/compositor/casting/streams.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/compositor/casting/region.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::casting {

namespace {

constexpr const char* streams_target = "velmora_compositor::casting::streams";

using lifecycle::Ended;

// Example: 1920 by 1080 gives "1920x1080".
std::string size_text(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// The arrow-sized rectangle around a pointer at (x, y), clipped to the frame.
std::optional<BufferRect> arrow_box(const cursor::Arrow& arrow, double x, double y, Size limit) {
    // The rounded pointer is shifted by the hotspot so the box covers the drawn arrow, then
    // clipped to [0, limit]. Example: pointer (5, 5), hotspot (2, 2), a 24x24 arrow and a 100x100
    // limit give {3, 3, 24, 24}. An arrow wholly off the frame gives nothing.
    const std::int64_t left = std::int64_t(region::nearest(x)) - arrow.hotspot_x;
    const std::int64_t top = std::int64_t(region::nearest(y)) - arrow.hotspot_y;
    const std::int64_t x0 = std::max<std::int64_t>(region::clamped(left), 0);
    const std::int64_t y0 = std::max<std::int64_t>(region::clamped(top), 0);
    const std::int64_t x1 = std::min<std::int64_t>(region::clamped(left + arrow.width), limit.width);
    const std::int64_t y1 = std::min<std::int64_t>(region::clamped(top + arrow.height), limit.height);
    if (x0 >= x1 || y0 >= y1) return std::nullopt;
    return BufferRect{std::int32_t(x0), std::int32_t(y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)};
}

}  // namespace

Streams::Streams(Sender<ToWayland> tell, std::optional<negotiation::Gpu> gpu, StartLink start,
                 std::unique_ptr<Pictures> pictures)
    : arrow(cursor::arrow()),
      gpu(std::move(gpu)),
      tell_(std::move(tell)),
      start_(std::move(start)),
      pictures_(std::move(pictures)) {}

std::vector<StreamId> Streams::showing(const std::string& window) const {
    std::vector<StreamId> found;
    for (const auto& [id, cast] : casts) {
        const auto* shown = std::get_if<Shows::Window>(&cast.shows.what);
        if (shown != nullptr && shown->id == window) found.push_back(id);
    }
    return found;
}

void Streams::send(ToPipewire message) {
    // The link is started on the first message, with the GPU node when one is known. A refused
    // message is treated as a broken invariant, not as a recoverable error.
    if (!link_) link_ = start_(tell_, gpu ? std::optional(gpu->node) : std::nullopt);
    if (!link_(std::move(message))) invariant_broken("the PipeWire thread outlives the compositor's casts");
}

// With a pointer, modes 1 and 2 carry its rounded position; without one, mode 2 gives an all-zero
// state. Every other case, meaning any other mode or mode 1 with no pointer, gives {2, 0, 0}.
CursorState cursor_state(std::uint8_t cursor_mode, const std::optional<std::pair<double, double>>& pointer) {
    if (pointer) {
        const std::int32_t x = region::nearest(pointer->first);
        const std::int32_t y = region::nearest(pointer->second);
        if (cursor_mode == 1) return CursorState{3, x, y};
        if (cursor_mode == 2) return CursorState{1, x, y};
    } else if (cursor_mode == 2) {
        return CursorState{0, 0, 0};
    }
    return CursorState{2, 0, 0};
}

// Unknown casts, casts with no view, and casts not yet negotiated or streaming are skipped
// silently.
void Streams::offer(StreamId stream, std::vector<BufferRect> rects, Instant now) {
    const auto found = casts.find(stream);
    if (found == casts.end()) return;
    Cast& cast = found->second;
    const std::optional<View> view = pictures_->view(*this, cast);
    if (!view) return;
    if (!cast.pacing || !cast.format || !cast.streaming) return;
    const Size size{view->width, view->height};
    // A source whose size differs from the negotiated one gets no frame. A Resize is sent once per
    // new size, which is remembered in asked, and frames resume once a Format sets a matching
    // size.
    if (size != cast.size) {
        if (size == cast.asked) return;
        cast.asked = size;
        log::debug(streams_target, "a cast source changed size",
                   {log::Field::plain("stream", stream.debug()), log::Field::plain("size", size_text(size))});
        send(ToPipewire{ToPipewire::Resize{stream, size.width, size.height}});
        return;
    }
    Pacing& pacing = *cast.pacing;
    // With no new damage there is nothing to draw, unless pending damage waits and pacing is not
    // holding.
    if (rects.empty() && (pacing.held() || pacing.damage().empty())) return;
    const std::optional<BufferId> buffer = pacing.damaged(rects);
    // With no buffer to draw into, PipeWire is asked for one.
    if (!buffer) {
        send(ToPipewire{ToPipewire::NeedBuffer{stream}});
        return;
    }
    fill(stream, cast, *buffer, *view, now);
}

void Streams::fill(StreamId stream, Cast& cast, BufferId buffer, const View& view, Instant now) {
    const auto held = cast.targets.find(buffer);
    // The buffer is expected to have been Added before it is lent, so its target should exist.
    check(held != cast.targets.end(), "PipeWire adds a buffer before lending it");
    const CursorState cursor = cursor_state(cast.cursor_mode, view.pointer);
    auto filled = pictures_->fill(view, Drawing{held->second, cast.pixel, cast.size, cursor, arrow});
    if (!filled) {
        // A failed fill ends the stream as Failed.
        fail(stream, filled.error());
        return;
    }
    // Kept so that frames sent later by send_the_due carry the cursor of the last fill.
    cast.cursor = cursor;
    // When pacing gives no frame now, nothing is sent here; send_the_due later sends held frames
    // with an empty fill value.
    auto due = cast.pacing->due(now);
    if (auto* frame = std::get_if<Pacing::Frame>(&due))
        send(ToPipewire{ToPipewire::Frame{std::move(frame->damage), stream, cursor, frame->buffer,
                                          std::move(filled).value()}});
}

// The earliest time any paced cast wants a frame, or nothing when none does.
std::optional<Instant> Streams::next_due() const {
    std::optional<Instant> earliest;
    for (const auto& [id, cast] : casts) {
        if (!cast.pacing) continue;
        const auto next = cast.pacing->next();
        if (next && (!earliest || *next < *earliest)) earliest = next;
    }
    return earliest;
}

void Streams::send_the_due(Instant now) {
    // Only casts whose pacing holds a buffer are asked, and their frames go out with the last
    // cursor and an empty fill value.
    std::vector<ToPipewire> frames;
    for (auto& [id, cast] : casts) {
        if (!cast.pacing || !cast.pacing->held()) continue;
        auto due = cast.pacing->due(now);
        if (auto* frame = std::get_if<Pacing::Frame>(&due))
            frames.push_back(ToPipewire{ToPipewire::Frame{std::move(frame->damage), id, cast.cursor, frame->buffer, {}}});
    }
    for (ToPipewire& frame : frames) send(std::move(frame));
}

void Streams::fail(StreamId stream, const std::string& why) {
    log::warn(streams_target, "a cast frame could not be filled",
              {log::Field::plain("stream", stream.debug()), log::Field::text("why", why)});
    send(ToPipewire{ToPipewire::End{Ended{Ended::Kind::Failed, why}, stream}});
}

void Streams::end_or_fail(StreamId stream, const std::string& why) {
    // A stream id that belongs to a pending screenshot is failed there, and no stream end is sent.
    // Otherwise its captures are forgotten and the stream is ended as Failed.
    if (pictures_->fail_shot(stream.value, why)) return;
    pictures_->forget(stream);
    send(ToPipewire{ToPipewire::End{Ended{Ended::Kind::Failed, why}, stream}});
}

void Streams::forget_window(const std::string& window) {
    // Cached state for the window is dropped at once. Casts showing it are asked to end with
    // SourceGone but stay in casts here.
    sizes.erase(window);
    shots.erase(window);
    latest.erase(window);
    for (const StreamId id : showing(window)) send(ToPipewire{ToPipewire::End{Ended{Ended::Kind::SourceGone, {}}, id}});
}

void Streams::change_screens(std::vector<region::Screen> changed) {
    screens = std::move(changed);
    // Desk cast ids are gathered first, then each cast is updated by looking it up again.
    std::vector<StreamId> desks;
    for (const auto& [id, cast] : casts)
        if (std::holds_alternative<Shows::Desk>(cast.shows.what)) desks.push_back(id);
    for (const StreamId id : desks) {
        Cast& cast = casts.find(id)->second;
        const auto* shown = std::get_if<Shows::Desk>(&cast.shows.what);
        if (shown == nullptr) continue;
        BufferRect rect = shown->rect;
        // A monitor cast follows its monitor's new position and size. If the monitor is gone, the
        // cast ends with SourceGone.
        if (shown->monitor) {
            const auto screen = std::find_if(screens.begin(), screens.end(),
                                             [&](const region::Screen& s) { return s.name == *shown->monitor; });
            if (screen == screens.end()) {
                pictures_->forget(id);
                send(ToPipewire{ToPipewire::End{Ended{Ended::Kind::SourceGone, {}}, id}});
                continue;
            }
            rect = BufferRect{screen->x, screen->y, screen->width, screen->height};
        }
        // A rectangle no longer on any monitor, or captures that cannot be shown, end the cast as
        // Failed.
        auto laid = desk(id, shown->monitor, rect);
        if (!laid) {
            pictures_->forget(id);
            send(ToPipewire{ToPipewire::End{Ended{Ended::Kind::Failed, laid.error()}, id}});
            continue;
        }
        cast.shows.what = std::move(laid).value();
        // The whole asked size is damaged so that the next frame redraws everything under the new
        // layout.
        if (cast.pacing)
            cast.pacing->damaged(
                {BufferRect{0, 0, region::clamped(cast.asked.width), region::clamped(cast.asked.height)}});
    }
}

// Lays the rectangle over the current screens and asks pictures to show the captures it needs
// under owner's id. Negative layout sizes become 0.
Result<Shows::Desk, std::string> Streams::desk(StreamId owner, std::optional<std::string> monitor,
                                               const BufferRect& rect) {
    const auto laid = region::layout(rect, screens);
    if (!laid) return velmora::fail(std::string("the rectangle is on no monitor"));
    auto shown = pictures_->show(owner, captures::wanted(screens, laid->pieces));
    if (!shown) return velmora::fail(std::move(shown).error());
    return Shows::Desk{laid->pieces, Size{std::uint32_t(std::max(laid->width, 0)), std::uint32_t(std::max(laid->height, 0))},
                       std::move(monitor), rect};
}

// Stores the new pointer report and desktop position. For each cast that draws the cursor, it
// returns the arrow boxes at both the old and the new position, so both places are redrawn.
std::vector<std::pair<StreamId, std::vector<BufferRect>>> Streams::moved(std::optional<PointerReport> report,
                                                                         std::optional<std::pair<double, double>> now_at) {
    const std::optional<PointerReport> before = std::exchange(pointer, std::move(report));
    const std::optional<std::pair<double, double>> before_at = std::exchange(at, now_at);
    std::vector<std::pair<StreamId, std::vector<BufferRect>>> touched;
    for (const auto& [id, cast] : casts) {
        // Mode 0 casts do not draw the cursor, so motion damages nothing in them.
        if (cast.cursor_mode == 0) continue;
        std::vector<std::pair<double, double>> points;
        Size limit;
        if (const auto* window = std::get_if<Shows::Window>(&cast.shows.what)) {
            const auto shot = shots.find(window->id);
            if (shot == shots.end()) continue;
            // Window casts use the window-local report, scaled by the window shot's scale, and
            // only when the report is for that window.
            const double scale = shot->second.scale;
            for (const auto& seen : {before, pointer})
                if (seen && seen->window == window->id) points.emplace_back(seen->x * scale, seen->y * scale);
            const auto& frame = shot->second.frame;
            // An odd transform swaps the frame's width and height for the clipping limit.
            const bool turned = shot->second.transform % 2 == 1;
            limit = Size{std::uint32_t(std::max(turned ? frame.height : frame.width, 0)),
                         std::uint32_t(std::max(turned ? frame.width : frame.height, 0))};
        } else if (const auto* desk = std::get_if<Shows::Desk>(&cast.shows.what)) {
            // One factor, taken from the widths, scales both axes, and a zero-width rect gives 0.
            // Example: a 1920-wide rect shown 960 wide gives 0.5, so a pointer 100 right of rect.x
            // lands at 50. Points outside the rect are dropped.
            const double factor = desk->rect.width != 0 ? double(desk->size.width) / desk->rect.width : 0;
            for (const auto& seen : {before_at, at}) {
                if (!seen) continue;
                const double dx = seen->first - desk->rect.x;
                const double dy = seen->second - desk->rect.y;
                if (dx >= 0 && dy >= 0 && dx < desk->rect.width && dy < desk->rect.height)
                    points.emplace_back(dx * factor, dy * factor);
            }
            limit = desk->size;
        }
        std::vector<BufferRect> rects;
        for (const auto& [px, py] : points)
            if (auto box = arrow_box(arrow, px, py, limit)) rects.push_back(*box);
        if (!rects.empty()) touched.emplace_back(id, std::move(rects));
    }
    return touched;
}

// Returns true only when an Ended message removes a known cast; every other message, handled or
// not, yields false.
bool Streams::heard(ToWayland message, Instant now) {
    return std::visit(
        [&](auto& told) -> bool {
            using T = std::decay_t<decltype(told)>;
            const auto found = casts.find(told.id);
            Cast* cast = found == casts.end() ? nullptr : &found->second;
            if constexpr (std::is_same_v<T, ToWayland::Format>) {
                if (cast == nullptr) return false;
                std::visit(
                    [&](const auto& settled) {
                        // Whichever negotiated variant arrives, it sets the cast's size and pixel
                        // format.
                        cast->size = Size{settled.width, settled.height};
                        cast->pixel = settled.pixel;
                    },
                    told.negotiated.what);
                cast->format = told.negotiated;
                // New pacing starts at the negotiated rate with the whole frame damaged. Old
                // targets are cleared, so buffers have to be Added again.
                cast->pacing.emplace(told.rate);
                cast->pacing->damaged(
                    {BufferRect{0, 0, region::clamped(cast->size.width), region::clamped(cast->size.height)}});
                cast->targets.clear();
            } else if constexpr (std::is_same_v<T, ToWayland::Added>) {
                if (cast != nullptr) cast->targets.insert_or_assign(told.buffer, std::move(told.target));
            } else if constexpr (std::is_same_v<T, ToWayland::Removed>) {
                if (cast == nullptr) return false;
                cast->targets.erase(told.buffer);
                if (cast->pacing) cast->pacing->forget_buffers();
            } else if constexpr (std::is_same_v<T, ToWayland::Lent>) {
                if (cast != nullptr && cast->pacing) cast->pacing->lend(told.buffer);
                // Offered even for an unknown cast, in which case offer returns at once.
                offer(told.id, {}, now);
            } else if constexpr (std::is_same_v<T, ToWayland::Streaming>) {
                if (cast == nullptr) return false;
                cast->streaming = told.on;
                // A buffer lent before the stream ran is filled now, or a source that does not
                // redraw would never send its picture.
                if (told.on && cast->pacing && !cast->pacing->free().empty()) offer(told.id, {}, now);
            } else if constexpr (std::is_same_v<T, ToWayland::Ended>) {
                if (cast == nullptr) return false;
                // The shows are moved out before the cast is erased, and its resources are then
                // released by kind.
                Shows shows = std::move(cast->shows);
                casts.erase(found);
                std::visit(
                    [&](const auto& shown) {
                        using S = std::decay_t<decltype(shown)>;
                        if constexpr (std::is_same_v<S, Shows::Window>) {
                            // A window's shot cache is kept while any other cast still shows that
                            // window.
                            const bool still = std::any_of(casts.begin(), casts.end(), [&](const auto& entry) {
                                const auto* other = std::get_if<Shows::Window>(&entry.second.shows.what);
                                return other != nullptr && other->id == shown.id;
                            });
                            if (!still) shots.erase(shown.id);
                        } else if constexpr (std::is_same_v<S, Shows::BrowserWindow>) {
                            pictures_->stop(shown.handle);
                        } else {
                            // Remaining kinds, including Desk, have their captures forgotten by
                            // stream id.
                            pictures_->forget(told.id);
                        }
                    },
                    shows.what);
                return true;
            }
            return false;
        },
        message.what);
}

}  // namespace velmora::compositor::casting

/*
 * Carries out casting requests on the compositor side: starting and stopping casts, listing
 * candidates, and screenshots of the desk, a monitor or a window. A cast first resolves its source
 * against the open windows, the plugged-in screens or the browser-window pictures. A failure is
 * reported through the cast's own events, and nothing is recorded. On success the cast is recorded
 * in streams.casts, and a Cast message carrying the GPU offer and the first size goes to the
 * PipeWire side. Screenshots are handed to the pictures object along with the current screens.
 */
#include "velmora/compositor/casting/requests.hpp"

#include <algorithm>
#include <limits>

#include "velmora/compositor/casting/shots.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::casting {

namespace {

constexpr const char* target = "velmora_compositor::casting::streams";

using lifecycle::Ended;

// Used before any record or message exists, so the requester hears the end directly.
void refuse(Events& events, Ended ended) { events(Event{std::move(ended)}); }

// What the cast shows and its first size, or why it cannot be cast.
std::optional<std::pair<Shows, Size>> resolve(Streams& streams, Request::Cast& cast,
                                              const std::vector<Candidate>& candidates) {
    return std::visit(
        [&](const auto& source) -> std::optional<std::pair<Shows, Size>> {
            using S = std::decay_t<decltype(source)>;
            if constexpr (std::is_same_v<S, Source::Window>) {
                // A window counts as open only if it is among the candidates passed in.
                const bool open = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
                    const auto* window = std::get_if<Source::Window>(&c.source.what);
                    return window != nullptr && window->id == source.id;
                });
                if (!open) {
                    log::debug(target, "a cast of a window that is not open",
                               {log::Field::plain("stream", cast.id.debug())});
                    refuse(cast.events, Ended{Ended::Kind::SourceGone, {}});
                    return std::nullopt;
                }
                // A window with no known size falls back to 1×1.
                const auto size = streams.sizes.find(source.id);
                return std::pair(Shows{Shows::Window{source.id}},
                                 size != streams.sizes.end() ? size->second : Size{1, 1});
            } else if constexpr (std::is_same_v<S, Source::BrowserWindow>) {
                auto started = streams.pictures().start_browser_window(source.id);
                if (!started) {
                    refuse(cast.events, Ended{Ended::Kind::Failed, started.error()});
                    return std::nullopt;
                }
                return std::pair(Shows{Shows::BrowserWindow{started.value()}}, Size{1, 1});
            } else {
                std::optional<std::string> monitor;
                BufferRect rect;
                // The first screen with a matching name is used.
                if constexpr (std::is_same_v<S, Source::Monitor>) {
                    const auto screen = std::find_if(streams.screens.begin(), streams.screens.end(),
                                                     [&](const region::Screen& s) { return s.name == source.name; });
                    if (screen == streams.screens.end()) {
                        log::debug(target, "a cast of a monitor that is not plugged in",
                                   {log::Field::plain("stream", cast.id.debug()), log::Field::text("name", source.name)});
                        refuse(cast.events, Ended{Ended::Kind::SourceGone, {}});
                        return std::nullopt;
                    }
                    // Only a monitor source names its monitor; an area source passes none and its
                    // area as given.
                    monitor = source.name;
                    rect = BufferRect{screen->x, screen->y, screen->width, screen->height};
                } else {
                    rect = source.area;
                }
                // A failure from desk becomes Failed with its text.
                auto laid = streams.desk(cast.id, std::move(monitor), rect);
                if (!laid) {
                    refuse(cast.events, Ended{Ended::Kind::Failed, laid.error()});
                    return std::nullopt;
                }
                // The size is read before the layout is moved into Shows.
                const Size size = laid.value().size;
                return std::pair(Shows{std::move(laid).value()}, size);
            }
        },
        cast.source.what);
}

void start_the_cast(Streams& streams, Request::Cast cast, const std::vector<Candidate>& candidates) {
    auto resolved = resolve(streams, cast, candidates);
    // resolve has already reported the refusal.
    if (!resolved) return;
    Cast record;
    record.shows = std::move(resolved->first);
    record.asked = resolved->second;
    record.cursor_mode = cast.cursor_mode;
    // A repeated id replaces the earlier record.
    streams.casts.insert_or_assign(cast.id, std::move(record));
    // The events move to the PipeWire side, which reports the cast from then on.
    streams.send(ToPipewire{ToPipewire::Cast{negotiation::offer(streams.gpu), std::move(cast.events), cast.id,
                                             resolved->second.width, resolved->second.height, cast.cursor_mode}});
}

}  // namespace

std::optional<BufferRect> whole_desk(const std::vector<region::Screen>& screens) {
    // No screens give nullopt; otherwise the result is the box around all of them.
    if (screens.empty()) return std::nullopt;
    std::vector<BufferRect> rects;
    for (const region::Screen& screen : screens) rects.push_back({screen.x, screen.y, screen.width, screen.height});
    return bounding_box(rects);
}

void carry_out(Streams& streams, Request request, std::vector<Candidate> candidates) {
    std::visit(
        [&](auto& asked) {
            using R = std::decay_t<decltype(asked)>;
            if constexpr (std::is_same_v<R, Request::Cast>) {
                start_the_cast(streams, std::move(asked), candidates);
            } else if constexpr (std::is_same_v<R, Request::Stop>) {
                // A stop for an unknown id is dropped without a reply.
                if (streams.casts.contains(asked.id))
                    streams.send(ToPipewire{ToPipewire::End{Ended{Ended::Kind::Stopped, {}}, asked.id}});
            } else if constexpr (std::is_same_v<R, Request::Candidates>) {
                std::move(asked.reply).send(std::move(candidates));
            } else if constexpr (std::is_same_v<R, Request::ShootDesk>) {
                // Starts as a failure and is replaced by the desk box when any screen exists.
                Result<BufferRect, std::string> part = fail(std::string("no monitor is plugged in"));
                if (auto desk = whole_desk(streams.screens)) part = *desk;
                streams.pictures().shoot(asked.id, part, std::move(candidates), std::move(asked.reply), streams.screens);
            } else if constexpr (std::is_same_v<R, Request::ShootMonitor>) {
                // A monitor shot is given no candidates.
                streams.pictures().shoot(asked.id, shots::monitor_part(streams.screens, asked.name, asked.area), {},
                                         std::move(asked.reply), streams.screens);
            } else if constexpr (std::is_same_v<R, Request::ShootWindow>) {
                streams.pictures().shoot_window(asked.window, std::move(asked.reply));
            } else {
                streams.pictures().shoot_browser_window(asked.window, std::move(asked.reply));
            }
        },
        request.what);
}

}  // namespace velmora::compositor::casting

/*
 * Keeps desktop screenshots queued until their captured monitor pictures can be composed, then
 * answers each one. shoot checks the request, asks captures to show the monitors the layout needs
 * under the shot's id, records the candidate windows and monitor titles, and tries develop at
 * once. develop can be called again whenever captures may have changed. A shooting is always
 * removed from the queue before its reply is called, whether by develop, fail or fail_all.
 */
#include "velmora/compositor/casting/shots_queue.hpp"

#include <algorithm>
#include <utility>

#include "velmora/compositor/casting/desk_view.hpp"

namespace velmora::compositor::casting {

void Shootings::shoot(std::uint64_t id, Result<BufferRect, std::string> area, std::vector<Candidate> candidates,
                      DeskReply reply, std::span<const region::Screen> screens, Captures& captures,
                      Renderer* renderer, Capturer* capturer) {
    // Each early return answers through reply, and nothing is queued on these paths.
    if (!capturer) return reply(velmora::fail(std::string("no engine is connected to capture the desktop")));
    if (!area) return reply(velmora::fail(std::move(area).error()));
    auto laid = region::layout(*area, screens);
    if (!laid) return reply(velmora::fail(std::string("the rectangle is on no monitor")));
    const auto wanted = captures::wanted(screens, laid->pieces);
    if (auto shown = captures.show(StreamId{id}, wanted, *capturer); !shown) return reply(velmora::fail(std::move(shown).error()));

    Shooting shooting{.layout = std::move(*laid), .windows = {}, .descriptions = {}, .reply = std::move(reply),
                      .id = id, .area = *area};
    // Window candidates become the shot's window list. Monitor candidates give the title for that
    // monitor name, and a later duplicate name replaces an earlier one.
    for (Candidate& candidate : candidates) {
        if (auto* window = std::get_if<Source::Window>(&candidate.source.what))
            shooting.windows.push_back({.id = window->id, .title = candidate.title, .app_id = candidate.app_id});
        else if (auto* monitor = std::get_if<Source::Monitor>(&candidate.source.what))
            shooting.descriptions.insert_or_assign(monitor->name, candidate.title);
    }
    queued_.push_back(std::move(shooting));
    develop(screens, captures, renderer, capturer);
}

void Shootings::develop(std::span<const region::Screen> screens, Captures& captures, Renderer* renderer,
                        Capturer* capturer) {
    // i only advances past shots that are still waiting; after an erase, the next shot slides into
    // slot i.
    for (std::size_t i = 0; i < queued_.size();) {
        const Shooting& waiting = queued_[i];
        const std::uint32_t width = std::uint32_t(std::max(waiting.layout.width, 0));
        const std::uint32_t height = std::uint32_t(std::max(waiting.layout.height, 0));
        const auto view =
            desk_view(waiting.layout.pieces, width, height, waiting.area, captures, screens, std::nullopt);
        // Without a view, the shot stays queued for a later call.
        if (!view) {
            ++i;
            continue;
        }
        auto image = shots::compose(width, height, view->layers, renderer);
        Shooting shooting = std::move(queued_[i]);
        // The shot leaves the queue and its captures are released whether or not the compose
        // succeeded.
        queued_.erase(queued_.begin() + std::ptrdiff_t(i));
        if (capturer) captures.forget(StreamId{shooting.id}, *capturer);
        if (!image) {
            shooting.reply(velmora::fail(image.error().message()));
            continue;
        }
        // The ratio of image pixels to desktop units, used to place the monitor rectangles in the
        // image.
        const double scale = double(width) / double(shooting.area.width);
        shots::Desk desk{.shot = std::move(image).value(),
                         .monitors = shots::monitors(screens, shooting.area, scale, shooting.descriptions),
                         .windows = std::move(shooting.windows),
                         .area = shooting.area};
        shooting.reply(std::move(desk));
    }
}

// Returns false when no queued shot has this id. Otherwise it removes the shot, releases its
// captures and answers it with why.
bool Shootings::fail(std::uint64_t id, const std::string& why, Captures& captures, Capturer* capturer) {
    const auto found = std::find_if(queued_.begin(), queued_.end(), [&](const Shooting& s) { return s.id == id; });
    if (found == queued_.end()) return false;
    Shooting shooting = std::move(*found);
    queued_.erase(found);
    if (capturer) captures.forget(StreamId{id}, *capturer);
    shooting.reply(velmora::fail(why));
    return true;
}

void Shootings::fail_all(const std::string& why) {
    // The queue is emptied before any reply runs. Captures are not released here.
    std::vector<Shooting> all = std::exchange(queued_, {});
    for (Shooting& shooting : all) shooting.reply(velmora::fail(why));
}

bool Shootings::waits(std::uint64_t id) const {
    return std::any_of(queued_.begin(), queued_.end(), [&](const Shooting& s) { return s.id == id; });
}

}  // namespace velmora::compositor::casting

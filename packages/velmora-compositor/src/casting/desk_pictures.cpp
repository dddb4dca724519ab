/*
 * Produces the pictures that casts show, and answers screenshots. Frames come from the engine's
 * captures, or from the test pattern when no engine has joined. captured routes each frame to a
 * waiting browser-window shot, a browser-window cast page or a desktop capture, keeps it and
 * offers damage to the owning streams. view turns a cast into layers, and fill draws those layers
 * and the cursor into a shared-memory or dmabuf buffer. show, forget and stop manage the captures
 * behind desktop and browser-window casts, and engine_replaced fails or ends everything tied to
 * the old engine's captures.
 */
#include "velmora/compositor/casting/desk_pictures.hpp"

#include <algorithm>
#include <utility>

#include "velmora/compositor/casting/captured.hpp"
#include "velmora/compositor/casting/desk_view.hpp"
#include "velmora/compositor/casting/paint.hpp"
#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/engine/frames.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::casting {

namespace {

constexpr const char* target = "velmora_compositor::casting::streams";

using lifecycle::Ended;

// Searches every cast for the one showing the browser window captured under this handle.
std::optional<StreamId> cast_of_page(const Streams& streams, std::uint32_t handle) {
    for (const auto& [id, cast] : streams.casts) {
        const auto* page = std::get_if<Shows::BrowserWindow>(&cast.shows.what);
        if (page != nullptr && page->handle == handle) return id;
    }
    return std::nullopt;
}

}  // namespace

// Blends the arrow over the pixels as arrow plus pixel times (255 minus the arrow's alpha) over
// 255, at four bytes a pixel with rows of width pixels. Any part outside the target or past either
// buffer is skipped, so an arrow at x -3 draws only from its fourth column.
void blend_arrow(const cursor::Arrow& arrow, std::int64_t x, std::int64_t y, std::span<std::uint8_t> pixels,
                 std::uint32_t width, std::uint32_t height) {
    for (std::int64_t row = 0; row < arrow.height; ++row) {
        const std::int64_t ty = y + row;
        if (ty < 0 || ty >= height) continue;
        for (std::int64_t column = 0; column < arrow.width; ++column) {
            const std::int64_t tx = x + column;
            if (tx < 0 || tx >= width) continue;
            const std::size_t from = std::size_t((row * arrow.width + column) * 4);
            const std::size_t to = std::size_t((ty * std::int64_t(width) + tx) * 4);
            if (from + 4 > arrow.pixels.size() || to + 4 > pixels.size()) continue;
            const unsigned alpha = arrow.pixels[from + 3];
            for (std::size_t i = 0; i < 4; ++i)
                pixels[to + i] = std::uint8_t(arrow.pixels[from + i] + pixels[to + i] * (255 - alpha) / 255);
        }
    }
}

// Prefers the engine once it has joined, making its session on first use. Otherwise it gives the
// test pattern if one is running, or null, which callers report as having no engine.
Capturer* DeskPictures::capturer() {
    if (frames_.engine && frames_.engine->joined()) {
        // The session lives as long as the frames; a rejoin reconnects it in place.
        if (!engine_) engine_.emplace(*frames_.engine);
        return &*engine_;
    }
    return pattern ? &*pattern : nullptr;
}

Renderer* DeskPictures::renderer() const { return the_renderer(frames_); }

// A window cast shows its latest shot as a single layer, and a browser-window cast shows its
// page's latest frame. A desk cast is assembled by desk_view from its pieces and the running
// captures. Gives none while there is nothing to show yet.
std::optional<View> DeskPictures::view(const Streams& streams, const Cast& cast) {
    return std::visit(
        [&](const auto& shown) -> std::optional<View> {
            using S = std::decay_t<decltype(shown)>;
            if constexpr (std::is_same_v<S, Shows::Window>) {
                const auto found = streams.shots.find(shown.id);
                if (found == streams.shots.end()) return std::nullopt;
                const Shot& shot = found->second;
                // An odd transform swaps the shot's sides, so a turned 100 by 50 frame gives a 50
                // by 100 view, and negative sizes clamp to zero. The pointer is held in window
                // coordinates and is scaled by the shot's scale.
                const bool turned = shot.transform % 2 == 1;
                const std::int32_t width = turned ? shot.frame.height : shot.frame.width;
                const std::int32_t height = turned ? shot.frame.width : shot.frame.height;
                View view;
                view.layers.push_back(gpu::Layer{shot.snapshot, shot.frame, BufferRect{0, 0, width, height}, shot.transform});
                view.width = std::uint32_t(std::max(width, 0));
                view.height = std::uint32_t(std::max(height, 0));
                if (streams.pointer && streams.pointer->window == shown.id)
                    view.pointer = std::pair(streams.pointer->x * shot.scale, streams.pointer->y * shot.scale);
                return view;
            } else if constexpr (std::is_same_v<S, Shows::BrowserWindow>) {
                const auto page = pages.find(shown.handle);
                if (page == pages.end() || !page->second.frame) return std::nullopt;
                const captures::Frame& frame = *page->second.frame;
                View view;
                view.layers.push_back(gpu::Layer{frame.image, frame.content,
                                                 BufferRect{0, 0, frame.content.width, frame.content.height}, 0});
                view.width = std::uint32_t(std::max(frame.content.width, 0));
                view.height = std::uint32_t(std::max(frame.content.height, 0));
                return view;
            } else {
                return desk_view(shown.pieces, shown.size.width, shown.size.height, shown.rect, captures, streams.screens,
                                 streams.at);
            }
        },
        cast.shows.what);
}

Result<std::optional<OwnedFd>, std::string> DeskPictures::fill(const View& view, const Drawing& drawing) {
    // Only cursor state 3 draws the arrow, placed so that its hotspot lands on the cursor
    // position.
    const bool drawn = drawing.cursor.state == 3;
    const std::int64_t x = std::int64_t(drawing.cursor.x) - drawing.arrow.hotspot_x;
    const std::int64_t y = std::int64_t(drawing.cursor.y) - drawing.arrow.hotspot_y;
    if (const auto* mapping = std::get_if<std::shared_ptr<memory::Mapping>>(&drawing.target)) {
        const std::span<std::uint8_t> bytes = (*mapping)->bytes();
        // A mapped buffer is painted on the CPU at four bytes a pixel with no padding. So 1920 by
        // 1080 needs a stride of 7680 and 8294400 bytes, and a smaller mapping is refused before
        // any painting.
        const std::uint64_t stride = std::uint64_t(drawing.size.width) * 4;
        if (stride > std::numeric_limits<std::uint32_t>::max() || stride * drawing.size.height > bytes.size())
            return velmora::fail(std::string("a cast buffer is smaller than its frame"));
        auto painted = paint::paint(view.layers, bytes, std::uint32_t(stride), drawing.pixel, renderer());
        if (!painted) return velmora::fail(painted.error().message());
        if (drawn) blend_arrow(drawing.arrow, x, y, bytes, drawing.size.width, drawing.size.height);
        return std::optional<OwnedFd>();
    }
    // Any target that is not a mapping is a dmabuf, drawn by the GPU with the arrow at rounded
    // coordinates. An invalid fence comes back as none.
    const DmabufRef& dmabuf = std::get<DmabufRef>(drawing.target);
    Renderer* gpu = renderer();
    if (gpu == nullptr) return velmora::fail(gpu::FillError{gpu::FillError::Kind::NoRenderer, {}, 0}.message());
    std::optional<gpu::ArrowAt> arrow;
    if (drawn) arrow.emplace(gpu::ArrowAt{drawing.arrow, region::nearest(double(x)), region::nearest(double(y))});
    auto fence = gpu::draw(*gpu, *dmabuf, view.layers, arrow);
    if (!fence) return velmora::fail(fence.error().message());
    if (!fence.value().valid()) return std::optional<OwnedFd>();
    return std::optional<OwnedFd>(std::move(fence).value());
}

Result<Unit, std::string> DeskPictures::show(StreamId owner, std::span<const captures::Wanted> sizes) {
    Capturer* capturing = capturer();
    if (capturing == nullptr) return velmora::fail(std::string("no engine is connected to capture the desktop"));
    return captures.show(owner, sizes, *capturing);
}

// With no capturer there is nothing to stop, so forget does nothing.
void DeskPictures::forget(StreamId owner) {
    if (Capturer* capturing = capturer()) captures.forget(owner, *capturing);
}

void DeskPictures::stop(std::uint32_t handle) {
    // Handles that are not pages are left alone.
    if (pages.erase(handle) == 0) return;
    if (Capturer* capturing = capturer()) capturing->stop(handle);
}

Result<std::uint32_t, std::string> DeskPictures::start_browser_window(const std::string& window) {
    Capturer* capturing = capturer();
    if (capturing == nullptr)
        return velmora::fail(std::string("no engine is connected to capture the browser window"));
    auto started = capturing->start_browser_window(window, captures::rate);
    // The page starts empty and fills when its first captured frame arrives.
    if (started) pages.insert_or_assign(started.value(), captures::Kept{});
    return started;
}

void DeskPictures::shoot(std::uint64_t id, const Result<BufferRect, std::string>& part, std::vector<Candidate> windows,
                         DeskReply reply, std::span<const region::Screen> screens) {
    shootings.shoot(id, part, std::move(windows), std::move(reply), screens, captures, renderer(), capturer());
}

void DeskPictures::shoot_browser_window(const std::string& window, ShotReply reply) {
    Capturer* capturing = capturer();
    if (capturing == nullptr)
        return reply(velmora::fail(std::string("no engine is connected to capture the browser window")));
    // Starts a one-off capture for the shot; captured answers the reply with its first frame and
    // then stops the capture.
    auto started = capturing->start_browser_window(window, captures::rate);
    if (!started) return reply(velmora::fail(std::move(started).error()));
    browser_shots.insert_or_assign(started.value(), std::move(reply));
}

void DeskPictures::shoot_window(const std::string& window, ShotReply reply) {
    const auto found = shown.find(window);
    if (found == shown.end()) return reply(velmora::fail("window " + window + " has shown no frame"));
    Renderer* gpu = renderer();
    if (gpu == nullptr) return reply(velmora::fail(std::string("no GPU renderer to read the window's frame")));
    const Shown& frame = found->second;
    if (auto imported = gpu->import_dmabuf(*frame.dmabuf); !imported)
        return reply(velmora::fail(std::move(imported).error()));
    // A crop of zero width and height means the whole buffer. Odd transforms swap the shot's
    // sides, as in view.
    const auto& [cx, cy, cw, ch] = frame.crop;
    const bool whole = cw == 0 && ch == 0;
    const std::uint32_t width = whole ? frame.dmabuf->width : cw;
    const std::uint32_t height = whole ? frame.dmabuf->height : ch;
    const bool turned = frame.transform % 2 == 1;
    const std::uint32_t shot_width = turned ? height : width;
    const std::uint32_t shot_height = turned ? width : height;
    const gpu::Layer layer{std::make_shared<const gpu::Snapshot>(frame.dmabuf),
                           BufferRect{std::int32_t(cx), std::int32_t(cy), std::int32_t(width), std::int32_t(height)},
                           BufferRect{0, 0, std::int32_t(shot_width), std::int32_t(shot_height)},
                           std::uint8_t(frame.transform)};
    auto composed = shots::compose(shot_width, shot_height, std::span(&layer, 1), gpu);
    if (!composed) return reply(velmora::fail(composed.error().message()));
    reply(std::move(composed).value());
}

bool DeskPictures::fail_shot(std::uint64_t id, const std::string& why) {
    return shootings.fail(id, why, captures, capturer());
}

// A pending browser-window shot claims the handle first, then a cast page, then a desktop capture.
// A frame belonging to none of these has its buffer released at once.
void DeskPictures::captured(Streams& streams, std::uint32_t handle, std::uint64_t token,
                            std::variant<CapturedFrame, std::string> frame, Instant now) {
    Capturer* capturing = capturer();
    if (const auto waiting = browser_shots.find(handle); waiting != browser_shots.end()) {
        ShotReply reply = std::move(waiting->second);
        browser_shots.erase(waiting);
        Result<host::screenshot::Shot, std::string> shot = velmora::fail(std::string());
        if (const auto* error = std::get_if<std::string>(&frame)) {
            shot = velmora::fail(*error);
        } else {
            shot = captured::browser_window_shot(std::get<CapturedFrame>(frame), renderer());
        }
        // The capture existed only for this shot, so it is stopped before replying.
        if (capturing != nullptr) capturing->stop(handle);
        reply(std::move(shot));
        return;
    }
    // The frame as an image of our own, or why it could not be kept.
    auto kept = [&]() -> Result<captures::Frame, std::string> {
        if (const auto* error = std::get_if<std::string>(&frame)) return velmora::fail(*error);
        auto snapshot = captured::snapshot(std::get<CapturedFrame>(frame), renderer());
        if (!snapshot) return velmora::fail(snapshot.error().message());
        return std::move(snapshot).value();
    };
    if (const auto page = pages.find(handle); page != pages.end()) {
        const std::optional<StreamId> stream = cast_of_page(streams, handle);
        check(stream.has_value(), "a page lives as long as its stream");
        auto image = kept();
        // A browser-window frame that cannot be kept has its buffer released. Its stream is then
        // dropped from any desktop captures and ended as failed.
        if (!image) {
            if (capturing != nullptr) capturing->release(handle, token);
            log::warn(target, "a browser window's captured frame could not be kept",
                      {log::Field::text("why", image.error())});
            forget(*stream);
            streams.send(ToPipewire{ToPipewire::End{Ended{Ended::Kind::Failed, image.error()}, *stream}});
            return;
        }
        // The page's stream is offered the frame's content damage, or an empty list when there is
        // none.
        const auto damage = captured::content_damage(std::get<CapturedFrame>(frame));
        if (capturing != nullptr) page->second.replace(handle, token, std::move(image).value(), *capturing);
        streams.offer(*stream, damage ? std::vector<BufferRect>{*damage} : std::vector<BufferRect>{}, now);
        return;
    }
    const auto running = captures.by_handle(handle);
    // A frame for a capture that is no longer running is only released.
    if (!running) {
        if (capturing != nullptr) capturing->release(handle, token);
        return;
    }
    const std::int64_t display = running->first;
    auto image = kept();
    if (!image) {
        if (capturing != nullptr) capturing->release(handle, token);
        log::warn(target, "a captured frame could not be kept",
                  {log::Field::text("why", image.error()), log::Field::plain("engine_display", display)});
        // Every stream sharing the display's capture is ended or failed with the reason.
        for (const StreamId owner : captures.streams_of(display)) streams.end_or_fail(owner, image.error());
        return;
    }
    if (capturing != nullptr) running->second->kept.replace(handle, token, std::move(image).value(), *capturing);
    // Screenshots waiting on captures are developed with the newly kept frame before any damage is
    // offered.
    shootings.develop(streams.screens, captures, renderer(), capturing);
    const auto screen = std::find_if(streams.screens.begin(), streams.screens.end(),
                                     [&](const region::Screen& s) { return s.id == display; });
    // Damage needs the display's screen, so an unknown screen offers nothing.
    if (screen == streams.screens.end()) return;
    for (const StreamId owner : captures.streams_of(display)) {
        const auto cast = streams.casts.find(owner);
        if (cast == streams.casts.end()) continue;
        const auto* desk = std::get_if<Shows::Desk>(&cast->second.shows.what);
        if (desk == nullptr) continue;
        // Each desk cast owning the capture gets only the damage that falls on its own pieces of
        // that screen; nothing is offered when that is empty.
        auto rects = captured::desk_damage(std::get<CapturedFrame>(frame), *screen, desk->pieces);
        if (!rects.empty()) streams.offer(owner, std::move(rects), now);
    }
}

void DeskPictures::capture_ended(Streams& streams, std::uint32_t handle) {
    // The end of a desktop capture ends every stream sharing it. The end of a page's capture fails
    // that page's stream.
    if (const auto running = captures.by_handle(handle)) {
        for (const StreamId owner : captures.streams_of(running->first))
            streams.end_or_fail(owner, "the engine stopped capturing the monitor");
        return;
    }
    if (pages.erase(handle) == 0) return;
    if (const auto stream = cast_of_page(streams, handle))
        streams.send(ToPipewire{
            ToPipewire::End{Ended{Ended::Kind::Failed, "the engine stopped capturing the browser window"}, *stream}});
}

void DeskPictures::engine_replaced(Streams& streams) {
    const std::string why = "the engine was replaced";
    // Pending shots and browser-window shots fail with the same reason. Every cast other than a
    // window cast is then ended, while window casts, drawn from the window's own shots, keep
    // running.
    shootings.fail_all(why);
    // The old engine's captures went with it: none is stopped or released on the new one.
    captures = Captures{};
    pages.clear();
    for (auto& [handle, reply] : std::exchange(browser_shots, {})) reply(velmora::fail(why));
    for (const auto& [id, cast] : streams.casts)
        if (!std::holds_alternative<Shows::Window>(cast.shows.what))
            streams.send(ToPipewire{ToPipewire::End{Ended{Ended::Kind::Failed, why}, id}});
}

}  // namespace velmora::compositor::casting

#pragma once
// The compositor's pictures for casts and shots: windows' frames as they committed them, the
// engine's (or the test pattern's) captures of displays and browser windows, and the drawing
// of them into lent buffers. Main thread only.
#include <array>
#include <cstdint>
#include <span>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "velmora/compositor/casting/captures.hpp"
#include "velmora/compositor/casting/shots_queue.hpp"
#include "velmora/compositor/casting/streams.hpp"
#include "velmora/compositor/casting/test_pattern.hpp"
#include "velmora/compositor/engine/engine.hpp"
#include "velmora/compositor/engine/engine_session.hpp"

namespace velmora::compositor {

struct Frames;

namespace casting {

// A window's last published GPU buffer, which window shots read.
struct Shown {
    DmabufRef dmabuf;
    std::array<std::uint32_t, 4> crop{};  // x, y, width, height; all 0: the whole buffer
    std::uint32_t transform = 0;
};

// The engine session as the pipeline's capturer.
class EngineCapturer final : public Capturer {
public:
    explicit EngineCapturer(EngineSession& session) : session_(session) {}
    Result<std::uint32_t, std::string> start(std::int64_t display, std::uint32_t width, std::uint32_t height,
                                             std::uint32_t rate) override {
        return session_.start(display, width, height, rate);
    }
    Result<std::uint32_t, std::string> start_browser_window(const std::string& window, std::uint32_t rate) override {
        return session_.start_browser_window(window, rate);
    }
    void resize(std::uint32_t handle, std::uint32_t width, std::uint32_t height) override {
        session_.resize(handle, width, height);
    }
    void stop(std::uint32_t handle) override { session_.stop(handle); }
    void release(std::uint32_t handle, std::uint64_t token) override { session_.release(handle, token); }

private:
    EngineSession& session_;
};

class DeskPictures final : public Pictures {
public:
    // `frames` owns the streams that own these pictures.
    explicit DeskPictures(Frames& frames) : frames_(frames) {}

    Captures captures;
    Shootings shootings;
    // The browser windows captured for casts, by capture handle.
    std::map<std::uint32_t, captures::Kept> pages;
    // Browser-window shots waiting for their first frame, by capture handle.
    std::map<std::uint32_t, ShotReply> browser_shots;
    std::map<std::string, Shown> shown;
    // Present when VELMORA_CAST_TEST_PATTERN asked for it.
    std::optional<test_pattern::TestPattern> pattern;

    // The engine session when one is joined, else the test pattern, else none.
    Capturer* capturer();
    Renderer* renderer() const;

    std::optional<View> view(const Streams& streams, const Cast& cast) override;
    Result<std::optional<OwnedFd>, std::string> fill(const View& view, const Drawing& drawing) override;
    Result<Unit, std::string> show(StreamId owner, std::span<const captures::Wanted> sizes) override;
    void forget(StreamId owner) override;
    void stop(std::uint32_t handle) override;
    Result<std::uint32_t, std::string> start_browser_window(const std::string& window) override;
    void shoot(std::uint64_t id, const Result<BufferRect, std::string>& part, std::vector<Candidate> windows,
               DeskReply reply, std::span<const region::Screen> screens) override;
    void shoot_browser_window(const std::string& window, ShotReply reply) override;
    void shoot_window(const std::string& window, ShotReply reply) override;
    bool fail_shot(std::uint64_t id, const std::string& why) override;

    // A captured frame of a display or a browser window arrived (or why none came).
    void captured(Streams& streams, std::uint32_t handle, std::uint64_t token,
                  std::variant<CapturedFrame, std::string> frame, Instant now);
    // The engine stopped capturing: the casts of that display or browser window end.
    void capture_ended(Streams& streams, std::uint32_t handle);
    // A new engine: waiting shots fail and every cast fed by the old one ends.
    void engine_replaced(Streams& streams);

private:
    Frames& frames_;
    std::optional<EngineCapturer> engine_;
};

// Blends the premultiplied arrow into shared-memory pixels with its top-left corner at
// (x, y); what falls outside the frame is left out.
void blend_arrow(const cursor::Arrow& arrow, std::int64_t x, std::int64_t y, std::span<std::uint8_t> pixels,
                 std::uint32_t width, std::uint32_t height);

}  // namespace casting
}  // namespace velmora::compositor

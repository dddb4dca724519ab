#pragma once
// How a committed buffer maps onto its surface and window: the buffer transform and scale,
// the viewport and the window geometry. The engine gets the client's unchanged buffer and a
// crop in buffer pixels worked out from this; a commit that only changes the mapping shows
// the last buffer again with a new crop.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "velmora/compositor/loop/buffer_rect.hpp"
#include "velmora/wayland/surface.hpp"

namespace velmora::compositor::surface_commit {

struct Mapping {
    std::optional<wayland::RectF> source;  // viewport source, surface coordinates before scaling
    std::optional<wayland::Size> size;     // the surface size the viewport imposes
    std::optional<wayland::Rect> geometry;
    std::int32_t scale = 1;
    std::uint8_t transform = 0;

    bool operator==(const Mapping&) const = default;

    // The mapping of a surface's committed state.
    static Mapping of(const wayland::SurfaceState& state);
};

// The window's part of the buffer, in the buffer's own untransformed pixels; all zero is the
// whole buffer.
struct Sample {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t transform = 0;

    bool operator==(const Sample&) const = default;
    std::array<std::uint32_t, 4> crop() const { return {x, y, width, height}; }
};

// `box`: the size of the configure the commit answers, which the window is cut down to.
Sample sampled(const Mapping& mapping, std::uint32_t buffer_width, std::uint32_t buffer_height,
               std::optional<std::pair<std::int32_t, std::int32_t>> box = std::nullopt);

// The logical size of a surface showing a buffer of this size under this mapping.
std::pair<std::int32_t, std::int32_t> surface_size(const Mapping& mapping, std::uint32_t buffer_width,
                                                   std::uint32_t buffer_height);

// The width and height of a committed buffer the engine can take (shared memory or a dmabuf);
// none for any other kind.
std::optional<std::pair<std::uint32_t, std::uint32_t>> usable_size(const wayland::Buffer* buffer);

// The bounding box of a commit's damage in buffer pixels; none when nothing was damaged.
std::optional<BufferRect> damage_rect(const wayland::SurfaceState& state);

// The last usable buffer of a window and the mapping it was shown with.
struct LastBuffer {
    Mapping mapping;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Who committed a frame: an app's window (toplevel, popup or bubble) or the chrome's own
// toplevel, which has no window id.
class Committer {
public:
    static Committer app(std::string app_id) { return Committer(std::move(app_id)); }
    static Committer chrome() { return Committer(std::nullopt); }

    // The window id; none for the chrome.
    const std::optional<std::string>& app_id() const { return app_id_; }
    // As log fields show it: Chrome, or App("app-1").
    std::string debug_form() const { return app_id_ ? "App(\"" + *app_id_ + "\")" : "Chrome"; }

private:
    explicit Committer(std::optional<std::string> app_id) : app_id_(std::move(app_id)) {}
    std::optional<std::string> app_id_;
};

// What a commit's frame callbacks wait for once its frame was published or shown again.
struct Published {
    // Nothing to wait for: they are answered now.
    struct Nothing {
        bool operator==(const Nothing&) const = default;
    };
    // The engine has the frame but has not imported it yet: they are held for the window.
    struct Waiting {
        std::string app_id;
        bool operator==(const Waiting&) const = default;
    };
    // They wait for the engine's report of this frame of the window.
    struct Framed {
        std::string app_id;
        std::uint64_t frame = 0;
        bool operator==(const Framed&) const = default;
    };
    std::variant<Nothing, Waiting, Framed> what;
    bool operator==(const Published&) const = default;
};

// The configure a commit answers: the number of the engine's resize it answers (0: none) and
// the configured size the window is cut down to, when that configure had one.
struct Answer {
    std::uint64_t number = 0;
    std::optional<std::pair<std::int32_t, std::int32_t>> box;
};

}  // namespace velmora::compositor::surface_commit

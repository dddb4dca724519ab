#pragma once
// A client's wl_surface: the state its last applied commit made current, its role, its
// place in a subsurface tree, and the per-commit things (buffer, damage, frame callbacks,
// presentation feedback) that the compositor takes out and answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/wayland/buffer.hpp"
#include "velmora/wayland/geometry.hpp"
#include "velmora/wayland/region.hpp"
#include "velmora/wayland/weak_resource.hpp"

struct wl_client;
struct wl_resource;

namespace velmora::wayland {

class Popup;
class Toplevel;

// One wl_surface.frame callback. Dropped unanswered, the callback object is destroyed
// without its done event.
class FrameCallback {
public:
    explicit FrameCallback(wl_resource* callback) : callback_(callback) {}
    FrameCallback(FrameCallback&&) noexcept = default;
    FrameCallback& operator=(FrameCallback&& other) noexcept;
    ~FrameCallback();

    // wl_callback.done with milliseconds of the compositor's clock; answers once.
    void done(uint32_t time_ms);
    bool alive() const { return static_cast<bool>(callback_); }

private:
    WeakResource callback_;
};

// When and how a frame was shown, for wp_presentation_feedback.presented.
struct PresentedAt {
    uint64_t seconds = 0;
    uint32_t nanoseconds = 0;
    // Nanoseconds to the next refresh, 0 when unknown.
    uint32_t refresh_ns = 0;
    uint64_t sequence = 0;
    // wp_presentation_feedback.kind bits.
    uint32_t flags = 0;
};

// One wp_presentation.feedback request. Dropped unanswered, it is answered discarded: the
// frame it asked about was never shown.
class PresentationFeedback {
public:
    explicit PresentationFeedback(wl_resource* feedback) : feedback_(feedback) {}
    PresentationFeedback(PresentationFeedback&&) noexcept = default;
    PresentationFeedback& operator=(PresentationFeedback&& other) noexcept;
    ~PresentationFeedback();

    // sync_output for a wl_output object of the same client, before presented.
    void sync_output(wl_resource* output);
    void presented(const PresentedAt& at);
    void discarded();
    bool alive() const { return static_cast<bool>(feedback_); }
    // The feedback object, nullptr once answered or destroyed.
    wl_resource* resource() const { return feedback_.get(); }

private:
    WeakResource feedback_;
};

// The double-buffered state of a surface. The layer merges each commit into the current
// state: a new buffer assignment or offset replaces the old one, damage, callbacks and
// feedback are appended. The compositor takes out what it hands on (std::exchange), the
// rest stays in effect until a later commit changes it.
struct SurfaceState {
    // Nothing: no attach since taken; an empty reference: an attach of null (or of a
    // buffer its client destroyed since).
    std::optional<BufferRef> buffer;
    // wl_surface.offset, or the x and y of an attach below version 5.
    std::optional<Point> offset;
    std::vector<Rect> damage;
    std::vector<Rect> buffer_damage;
    std::vector<FrameCallback> frame_callbacks;
    std::vector<PresentationFeedback> feedbacks;

    // None: nothing is opaque.
    std::optional<Region> opaque_region;
    // None: the whole surface takes input.
    std::optional<Region> input_region;
    int32_t buffer_scale = 1;
    // wl_output.transform, 0 to 7.
    int32_t buffer_transform = 0;
    // wp_viewport
    std::optional<RectF> viewport_source;
    std::optional<Size> viewport_destination;
    // xdg_surface.set_window_geometry
    std::optional<Rect> window_geometry;
    // xdg_toplevel.set_min_size and set_max_size; 0 is no limit.
    Size min_size;
    Size max_size;
    // velmora_toplevel_anchor_v1
    std::optional<std::string> anchor;
};

class Surface {
public:
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // The surface behind a wl_surface object, or nullptr for anything else.
    static Surface* from_resource(wl_resource* resource);

    wl_resource* resource() const;
    wl_client* client() const;

    // The role the surface was given ("wl_subsurface", "xdg_toplevel", "xdg_popup", a
    // cursor's), empty before the first; a surface keeps its role for life.
    std::string_view role() const;
    // Gives the role; false when the surface already has a different one, or the same one
    // with its role object still alive.
    bool give_role(std::string_view role);

    SurfaceState& current();
    const SurfaceState& current() const;
    // The buffer whose contents the surface shows, whatever the compositor took out.
    Buffer* buffer() const;

    // The subsurface tree: the parent (nullptr for a surface that is no subsurface), the
    // position on it as last applied, and the children in stacking order, bottom first.
    Surface* parent() const;
    Point position() const;
    std::vector<Surface*> children() const;
    // A subsurface in synchronized mode, or below one: its commits wait for the parent's.
    bool synchronized() const;

    // The live xdg role object, if any.
    Toplevel* toplevel() const;
    Popup* popup() const;

    void send_enter(wl_resource* output);
    void send_leave(wl_resource* output);

protected:
    Surface() = default;
    ~Surface() = default;
};

}  // namespace velmora::wayland

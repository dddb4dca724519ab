#pragma once
// The displays of the desktop as clients see them: wl_output globals with the logical
// geometry that xdg-output adds, updated while clients are bound.
#include <cstdint>
#include <memory>
#include <string>

#include "velmora/wayland/display.hpp"
#include "velmora/wayland/global.hpp"

struct wl_resource;

namespace velmora::wayland {

class PresentationFeedback;

// Pixels per logical unit; may be fractional (1.5).
struct OutputScale {
    double value = 1.0;

    constexpr OutputScale() = default;
    constexpr OutputScale(double pixels_per_unit) : value(pixels_per_unit) {}

    // What wl_output.scale tells: rounded up, within 1 … 2147483647; 1 for NaN.
    int32_t whole() const;
    // What wp_fractional_scale_v1.preferred_scale tells: round(120 × value) within
    // 0 … 4294967295; 0 for NaN.
    uint32_t preferred_120() const;

    bool operator==(const OutputScale&) const = default;
};

struct OutputDescription {
    std::string name;
    std::string description;
    std::string make = "Velmora";
    std::string model = "Virtual";
    // Position in the desktop's logical coordinates.
    int32_t x = 0;
    int32_t y = 0;
    int32_t physical_width_mm = 0;
    int32_t physical_height_mm = 0;
    // The current (and preferred) mode in pixels, refresh in millihertz.
    int32_t width = 0;
    int32_t height = 0;
    int32_t refresh_mhz = 0;
    OutputScale scale;
    // wl_output.transform
    int32_t transform = 0;

    bool operator==(const OutputDescription&) const = default;
};

// The size xdg-output tells: the mode divided by the scale and rounded, turned with the
// transform. A scale that is not a positive number counts as 1.
struct LogicalSize {
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const LogicalSize&) const = default;
};
LogicalSize logical_size(const OutputDescription& output);

// One advertised display: its wl_output global at version 4, withdrawn when the Output goes.
// Objects bound to it stay usable until their clients destroy them.
class Output {
public:
    Output(Display& display, OutputDescription described);

    Output(Output&&) noexcept = default;
    Output& operator=(Output&&) noexcept = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();

    const OutputDescription& description() const;
    const Global& global() const { return global_; }

    // Tells every bound wl_output and zxdg_output_v1 what changed (geometry, mode, scale,
    // description, logical position and size), closed by done; nothing when nothing
    // changed. The name is the output's for its whole life.
    void update(const OutputDescription& described);

    // The surface is shown on this output, or no longer: wl_surface.enter or leave for
    // each wl_output of its client bound to this output, only on a change. A wl_output
    // bound later is entered at once.
    void enter(wl_resource* surface);
    void leave(wl_resource* surface);
    // Whether this client wl_output object was bound to this output.
    bool bound_by(wl_resource* output) const;
    // sync_output for each wl_output of the feedback's client bound to this output.
    void sync(PresentationFeedback& feedback) const;

    struct State;

private:
    std::shared_ptr<State> state_;
    Global global_;
};

}  // namespace velmora::wayland

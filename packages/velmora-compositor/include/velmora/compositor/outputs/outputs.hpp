#pragma once
// The screens as Wayland clients see them: one wl_output (with its xdg-output) per screen,
// in the order of the screens, restated in place while a screen keeps its name.
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/config/config.hpp"
#include "velmora/wayland/display.hpp"
#include "velmora/wayland/output.hpp"

namespace velmora::compositor {

// One advertised screen: the output object, which owns its wl_output global.
struct LiveOutput {
    wayland::Output output;
};

namespace outputs {

// The described desktop, else one window-following screen of 1280 by 800 at scale 1.
Screens screens_at_startup(const config::Config& config);

// What a screen's output tells: make "Velmora", model the monitor's description or
// "Virtual", the screen's mode as the current and preferred mode.
wayland::OutputDescription output_state(const Advertised& screen);

LiveOutput advertise_output(wayland::Display& display, const Advertised& screen);
std::vector<LiveOutput> advertise_outputs(wayland::Display& display, const Screens& screens);

// A kept output takes the screen's mode, transform, scale and position; its name, make,
// model and physical size stay those it was advertised with.
void restate_output(LiveOutput& live, const Advertised& screen);

// The name of the screen behind a client's wl_output while its output is advertised; none
// for a withdrawn output or an object that is not one of these outputs.
std::optional<std::string> screen_behind(const std::vector<LiveOutput>& outputs, wl_resource* output);

}  // namespace outputs
}  // namespace velmora::compositor

/*
 * Turns the compositor's Screens into advertised Wayland outputs and keeps them in step when a
 * window-following desktop is resized or rescaled. advertise_outputs creates one output per
 * advertised screen in the same order, so the front output belongs to the front screen.
 * set_output_size and set_output_scale validate their input and then go through set_output.
 * set_output replaces the shared screens, restates the existing output rather than creating a new
 * one, and then passes the new geometry on to windows, the shell, the portals and casting.
 */
#include "velmora/compositor/outputs/outputs.hpp"

#include <cmath>
#include <limits>

#include "velmora/compositor/casting/compositor_casts.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/portals/input_capture_sessions.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/wayland/xdg_shell.hpp"

namespace velmora::compositor {

namespace {
// The log target for every message in this file.
constexpr const char* target = "velmora_compositor::outputs";
}

namespace outputs {

// Without a configured desktop, the compositor starts with one window-following output of 1280x800
// logical pixels at scale 1.
Screens screens_at_startup(const config::Config& config) {
    if (auto desktop = config.output.desktop()) return Screens::described(*desktop);
    return Screens::following_the_window(1280, 800, 1);
}

wayland::OutputDescription output_state(const Advertised& screen) {
    // A screen without a description is called "Virtual", and the same text serves as both
    // description and model.
    const std::string model = screen.description.empty() ? "Virtual" : screen.description;
    return wayland::OutputDescription{.name = screen.name,
                                      .description = model,
                                      .make = "Velmora",
                                      .model = model,
                                      .x = screen.position.x,
                                      .y = screen.position.y,
                                      .physical_width_mm = screen.physical_size.width,
                                      .physical_height_mm = screen.physical_size.height,
                                      .width = screen.mode.width,
                                      .height = screen.mode.height,
                                      .refresh_mhz = screen.refresh,
                                      .scale = wayland::OutputScale(screen.scale),
                                      .transform = screen.transform};
}

LiveOutput advertise_output(wayland::Display& display, const Advertised& screen) {
    return LiveOutput{wayland::Output(display, output_state(screen))};
}

// The live outputs keep the order of screens.advertised, so index i of one matches index i of the
// other.
std::vector<LiveOutput> advertise_outputs(wayland::Display& display, const Screens& screens) {
    std::vector<LiveOutput> live;
    for (const Advertised& screen : screens.advertised) live.push_back(advertise_output(display, screen));
    return live;
}

// Only the geometry changes: the name, description, make, model and physical size stay as they
// were first advertised, while position, mode, refresh, scale and transform come from the new
// screen.
void restate_output(LiveOutput& live, const Advertised& screen) {
    const wayland::OutputDescription& before = live.output.description();
    wayland::OutputDescription now = output_state(screen);
    now.name = before.name;
    now.description = before.description;
    now.make = before.make;
    now.model = before.model;
    now.physical_width_mm = before.physical_width_mm;
    now.physical_height_mm = before.physical_height_mm;
    live.output.update(now);
}

// Finds the live output that the client resource is bound to and returns its name; the result is
// nullopt when none of the outputs has that binding.
std::optional<std::string> screen_behind(const std::vector<LiveOutput>& outputs, wl_resource* output) {
    for (const LiveOutput& live : outputs)
        if (live.output.bound_by(output)) return live.output.description().name;
    return std::nullopt;
}

}  // namespace outputs

// The early return compares the requested scale with whole_scale of the current one. So a request
// for 1920x1080 at scale 2, while 1920x1080 at scale 2 is already in force, changes nothing and
// notifies no one.
void VelmoraCompositor::set_output(std::int32_t width, std::int32_t height, std::int32_t scale) {
    check(screens->follows_window, "a described desktop is the config's, not this function's to replace");
    check(screens->advertised.size() == 1, "a window-following desktop advertises its one output");
    if (width == screens->size.width && height == screens->size.height &&
        scale == whole_scale(screens->advertised.front().scale))
        return;
    log::debug(target, "advertising output scale",
               {log::Field::plain("width", width), log::Field::plain("height", height),
                log::Field::plain("scale", scale)});
    *screens = Screens::following_the_window(width, height, scale);
    check(!outputs.empty(), "a window-following desktop advertises its one output");
    outputs::restate_output(outputs.front(), screens->advertised.front());
    enter_the_displays_each_window_is_on();
    configure_the_toplevels();
    // The shell's chrome toplevel is given the window's logical size directly.
    if (wayland::Toplevel* chrome = windows != nullptr ? windows->chrome_toplevel() : nullptr) {
        chrome->pending().size = {width, height};
        // Before its first commit the size goes out with the initial configure.
        if (chrome->initial_configure_sent()) chrome->send_configure();
    }
    tell_the_displays();
    tell_the_portals_the_displays();
    cast_screens_changed(*this);
}

void VelmoraCompositor::configure_the_toplevels() {
    // Only toplevels that have already had their initial configure are sent another one.
    if (windows == nullptr) return;
    // A toplevel whose client has not made its first commit gets its first configure then.
    for (const auto& [id, toplevel] : windows->toplevels())
        if (toplevel->initial_configure_sent()) toplevel->send_configure();
}

void VelmoraCompositor::tell_the_portals_the_displays() {
    // With no hub there are no portals to tell.
    if (!hub) return;
    hub->portals->displays(portals::zones_of(screens->advertised));
}

// Only a window-following desktop can be resized; a described desktop logs the request and ignores
// it.
void VelmoraCompositor::set_output_size(std::int32_t width, std::int32_t height) {
    if (!screens->follows_window) {
        log::debug(target, "a described desktop keeps its own size",
                   {log::Field::plain("width", width), log::Field::plain("height", height)});
        return;
    }
    check(!screens->advertised.empty(), "a window-following desktop advertises its one output");
    // The current scale is kept. For example, 1920x1080 at scale 2 needs a 3840x2160 mode and is
    // accepted, while a width of 1,500,000,000 at scale 2 would need 3,000,000,000, which is more
    // than an int32 holds, so it is refused.
    const std::int32_t scale = whole_scale(screens->advertised.front().scale);
    // The size comes from a page: one that is not positive, or whose pixels would not fit a
    // coordinate, is refused rather than laid out.
    if (width <= 0 || height <= 0 || !mode_fits(width, height, scale)) {
        log::warn(target, "refusing a desktop size that cannot be laid out",
                  {log::Field::plain("width", width), log::Field::plain("height", height),
                   log::Field::plain("scale", scale)});
        return;
    }
    set_output(width, height, scale);
}

void VelmoraCompositor::set_output_scale(std::int32_t scale) {
    if (!screens->follows_window) {
        log::debug(target, "a described desktop keeps its own scale", {log::Field::plain("scale", scale)});
        return;
    }
    // A scale of 0 or below is refused, and so is any scale that would push the current size past
    // int32. For example, 1,200,000,000 wide at scale 2 is refused.
    if (scale < 1 || !mode_fits(screens->size.width, screens->size.height, scale)) {
        log::warn(target, "refusing an output scale that cannot be laid out",
                  {log::Field::plain("width", screens->size.width), log::Field::plain("height", screens->size.height),
                   log::Field::plain("scale", scale)});
        return;
    }
    set_output(screens->size.width, screens->size.height, scale);
}

void VelmoraCompositor::tell_the_displays() {
    if (!hub) return;
    // The model is updated inside hub->host.with: first the displays and then the desktop
    // description that is built from them. The resulting message is sent only after with has
    // returned.
    auto message = hub->host.with([this](Model& model) {
        model.describe_displays(screens->described_displays());
        return model.describe_desktop();
    });
    hub->tell(std::move(message));
}

}  // namespace velmora::compositor

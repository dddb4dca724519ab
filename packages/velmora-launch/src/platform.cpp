#include "velmora/launch/platform.hpp"

namespace velmora::launch {
namespace {

bool set(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

std::string message(NoPlatform refusal) {
    if (refusal == NoPlatform::X11) {
        return "this is an X11 session, and this engine has no x11 platform \u2014 it is built for wayland and headless. "
               "Start it from a Wayland session for a window; OZONE=headless runs it with no display at all.";
    }
    return "there is no display server here and no VT either \u2014 no WAYLAND_DISPLAY, no DISPLAY, no XDG_VTNR. A "
           "console login has XDG_VTNR and gets the drm platform on its own; this looks like ssh, a container or a "
           "job with no seat, and drm there fails further in with a worse message than this one. OZONE=drm forces "
           "it anyway; OZONE=headless runs with no display at all.";
}

Result<std::string, NoPlatform> platform(const std::optional<std::string>& ozone,
                                         const std::optional<std::string>& wayland_display,
                                         const std::optional<std::string>& display,
                                         const std::optional<std::string>& vtnr) {
    if (set(ozone)) return *ozone;
    if (set(wayland_display)) return std::string("wayland");
    if (set(display)) return fail(NoPlatform::X11);
    if (set(vtnr)) return std::string("drm");
    return fail(NoPlatform::NoSeat);
}

}  // namespace velmora::launch

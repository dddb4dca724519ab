#pragma once
// Requests about the whole desk or the shell page itself: the theme, the pixel ratio and size
// of the window the shell draws the desk in, and a page that agreed the protocol.
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"

namespace velmora::compositor {

void carry_out_desktop_request(VelmoraCompositor& state, client_request::ThemeChanged request);
void carry_out_desktop_request(VelmoraCompositor& state, client_request::ThemeCaptured request);
void carry_out_desktop_request(VelmoraCompositor& state, client_request::DevicePixelRatio request);
void carry_out_desktop_request(VelmoraCompositor& state, client_request::DesktopSize request);
void carry_out_desktop_request(VelmoraCompositor& state, client_request::ChromeAgreed request);

}  // namespace velmora::compositor

#pragma once
// Requests about the whole desk or the shell page itself: the theme, the pixel ratio and size
// of the window the shell draws the desk in, and a page that agreed the protocol.

namespace velmora::compositor {

struct VelmoraCompositor;

namespace client_request {
struct ChromeAgreed;
struct DesktopSize;
struct DevicePixelRatio;
struct ThemeCaptured;
struct ThemeChanged;
}  // namespace client_request

void carry_out_desktop_request(VelmoraCompositor& state, client_request::ThemeChanged request);
void carry_out_desktop_request(VelmoraCompositor& state, client_request::ThemeCaptured request);
void carry_out_desktop_request(VelmoraCompositor& state, client_request::DevicePixelRatio request);
void carry_out_desktop_request(VelmoraCompositor& state, client_request::DesktopSize request);
void carry_out_desktop_request(VelmoraCompositor& state, client_request::ChromeAgreed request);

}  // namespace velmora::compositor

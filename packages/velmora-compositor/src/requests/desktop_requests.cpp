#include "velmora/compositor/requests/desktop_requests.hpp"

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/engine/engine_pump.hpp"
#include "velmora/compositor/engine/frame_pacing.hpp"
#include "velmora/compositor/lock/blanking.hpp"
#include "velmora/compositor/lock/locking.hpp"
#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/selections/clipboard_requests.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/json.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* target = "velmora_compositor::client_requests";

template <class Request>
void not_yet_carried_out(const Request&) {
    log::debug(target, "a request reaches the loop", {log::Field::plain("request", Request::name)});
}

}  // namespace

void carry_out_desktop_request(VelmoraCompositor& state, client_request::ThemeChanged request) {
    state.start_the_turnover(request.theme, request.chromes);
}

void carry_out_desktop_request(VelmoraCompositor& state, client_request::ThemeCaptured request) {
    state.a_chrome_captured_the_theme(request.theme, request.chrome);
}

void carry_out_desktop_request(VelmoraCompositor& state, client_request::DevicePixelRatio request) {
    log::debug(target, "the shell's device pixel ratio",
               {log::Field::plain("ratio", json::to_string(request.ratio)), log::Field::plain("scale", request.scale)});
    state.device_pixel_ratio = request.ratio;
    state.set_output_scale(whole_ratio(request.scale));
}

void carry_out_desktop_request(VelmoraCompositor& state, client_request::DesktopSize request) {
    log::debug(target, "the shell's desktop size",
               {log::Field::plain("width", request.width), log::Field::plain("height", request.height)});
    state.set_output_size(request.width, request.height);
}

// The page's greeting is written; what changes on the loop's side follows it.
void carry_out_desktop_request(VelmoraCompositor& state, client_request::ChromeAgreed request) {
    not_yet_carried_out(request);
    // A reloaded or reconnected shell leaves no key down in a client, before anything else
    // reaches the clients or the engine.
    state.release_pressed_keys();
    // A shell that says hello may sit on a restarted engine: show it every window and let the
    // rejoin decide from its process whether the engine has to be joined again.
    if (state.frames) {
        show_every_window(*state.frames);
        rejoin_the_engine(*state.frames, request.pid);
    }
    if (!state.hub) return;
    state.hub->tell(state.hub->host.with([](const Model& model) { return model.open_apps(); }));
    tell_the_clipboard_history(state);
    if (state.blanking && state.blanking->idle() && state.blanking->idle()->blank_after)
        state.hub->tell(protocol::HostMessage::Idle{state.blanking->dark()});
    tell_the_chromes_whether_the_desk_is_locked(state);
}

}  // namespace velmora::compositor

// Activation tokens: xdg_activation_v1. A client's token enters the display's table when the
// client commits it; activate takes a token out of the table and hands it to the compositor.
#include "xdg-activation-v1-server-protocol.h"

#include "resource.hpp"
#include "seat_core.hpp"
#include "surface_impl.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

// An xdg_activation_token_v1 being filled in; nothing more may change once committed.
struct TokenRequest {
    detail::Shell shell;
    ActivationToken data;
    bool committed = false;
};

TokenRequest& request_of(wl_resource* resource) {
    return *static_cast<TokenRequest*>(wl_resource_get_user_data(resource));
}

// False, after the protocol error, for a token that was committed already.
bool still_open(wl_resource* resource) {
    if (!request_of(resource).committed) return true;
    wl_resource_post_error(resource, XDG_ACTIVATION_TOKEN_V1_ERROR_ALREADY_USED, "the token was already committed");
    return false;
}

const struct xdg_activation_token_v1_interface token_implementation = {
    .set_serial =
        [](wl_client* client, wl_resource* resource, uint32_t serial, wl_resource* seat) {
            if (!still_open(resource)) return;
            TokenRequest& request = request_of(resource);
            request.data.serial = serial;
            // Checked now, while the press is among the seat's latest.
            const auto core = detail::seat_of(seat);
            request.data.serial_is_its_own_press = core != nullptr && detail::recent_press(*core, client, serial);
        },
    .set_app_id = [](wl_client*, wl_resource* resource, const char*) { still_open(resource); },
    .set_surface = [](wl_client*, wl_resource* resource, wl_resource*) { still_open(resource); },
    .commit =
        [](wl_client*, wl_resource* resource) {
            if (!still_open(resource)) return;
            TokenRequest& request = request_of(resource);
            request.committed = true;
            request.data.created = std::chrono::steady_clock::now();
            const std::string token = request.shell->activation_tokens.insert(request.data);
            xdg_activation_token_v1_send_done(resource, token.c_str());
        },
    .destroy = detail::destroy_request,
};

const struct xdg_activation_v1_interface xdg_activation_implementation = {
    .destroy = detail::destroy_request,
    .get_activation_token =
        [](wl_client* client, wl_resource* activation, uint32_t id) {
            wl_resource* resource = detail::make_resource(client, xdg_activation_token_v1_interface,
                                                          wl_resource_get_version(activation), id);
            if (resource == nullptr) return;
            detail::implement(resource, &token_implementation,
                              std::make_unique<TokenRequest>(TokenRequest{detail::shell_of(wl_client_get_display(client))}));
        },
    .activate =
        [](wl_client* client, wl_resource*, const char* token, wl_resource* surface) {
            const detail::Shell shell = detail::shell_of(wl_client_get_display(client));
            const std::optional<ActivationToken> data = shell->activation_tokens.take(token);
            detail::SurfaceImpl* activated = detail::SurfaceImpl::from(surface);
            if (data && activated != nullptr) shell->hooks().activation_requested(*activated, *data);
        },
};

}  // namespace

Global xdg_activation_global(Display& display) {
    return detail::plain_global(display, xdg_activation_v1_interface, 1, Visibility::everyone,
                                xdg_activation_implementation);
}

}  // namespace velmora::wayland

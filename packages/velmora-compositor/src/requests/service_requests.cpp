/*
 * Carries out the shell's requests to the tray, the notification server and the portals. Each
 * overload finds its service in state.hub; the tray and notification requests do nothing when that
 * service is absent. Portal answers are sorted into shortcut presses and releases, stops, and
 * other answers passed on to the portal queue.
 */
#include "velmora/compositor/requests/service_requests.hpp"

#include <utility>
#include <variant>

#include "velmora/compositor/notifications/notification_server.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/tray/tray.hpp"
#include "velmora/compositor/windows/activation.hpp"
#include "velmora/wayland/activation.hpp"

namespace velmora::compositor {

// A service that has not started drops what the shell asks of it without a word.
void carry_out_service_request(VelmoraCompositor& state, client_request::ActivateTrayItem request) {
    if (const auto tray = state.hub->tray.get()) tray->activate(std::move(request.id), request.action);
}

void carry_out_service_request(VelmoraCompositor& state, client_request::DismissNotifications request) {
    if (const auto server = state.hub->notifications.get()) server->dismiss(std::move(request.ids));
}

void carry_out_service_request(VelmoraCompositor& state, client_request::InvokeNotificationAction request) {
    // Notifications are looked up once and the call returns early, since minting an activation
    // token is only worth doing for a present server.
    const auto server = state.hub->notifications.get();
    if (!server) return;
    // The application may raise its window with the token.
    server->invoke(request.id, std::move(request.action), activation::mint(wayland::activation_tokens(state.display)));
}

void carry_out_service_request(VelmoraCompositor& state, client_request::ReplyToNotification request) {
    if (const auto server = state.hub->notifications.get()) server->reply(request.id, std::move(request.text));
}

void carry_out_service_request(VelmoraCompositor& state, client_request::AnswerPortalRequest request) {
    // Unlike the other services, the portals are taken as present: hub->portals must hold a value
    // when an answer arrives.
    const Portals& portals = *state.hub->portals;
    // The answer is viewed through its alternatives only to test which one it holds; the full
    // request.answer is still what gets moved on below.
    const auto& answer = static_cast<const protocol::portal_answer::Alternatives&>(request.answer);
    if (std::holds_alternative<protocol::PortalAnswer::Pressed>(answer) ||
        std::holds_alternative<protocol::PortalAnswer::Released>(answer)) {
        // Press and release share one call, with the bool true for a press and false for a
        // release.
        portals.shortcut(request.id, std::holds_alternative<protocol::PortalAnswer::Pressed>(answer));
    } else if (std::holds_alternative<protocol::PortalAnswer::Stop>(answer)) {
        // A stale stop or a dropped answer is the queue's to log.
        portals.stop(request.id);
    } else {
        // Any other answer is moved, whole, to the portal request with that id.
        portals.answer(request.id, std::move(request.answer));
    }
}

}  // namespace velmora::compositor

/*
 * Routes each client request from the shell's channel to the code for its group.
 * handle_client_request first lets any request that counts as activity keep the desktop awake. It
 * then asks the gate what a locked desk does with the request: shell requests and forwarded input
 * are refused and reported while locked. Forwarded input is further screened by refused_as_input
 * and by an input capture, and whatever remains is dispatched by Carry through std::visit. listen
 * installs the request channel on the event loop so that each received request reaches the given
 * handler.
 */
#include "velmora/compositor/requests/request_handling.hpp"

#include <utility>
#include <variant>

#include "velmora/compositor/lock/locking.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/requests/desktop_requests.hpp"
#include "velmora/compositor/requests/focus_requests.hpp"
#include "velmora/compositor/requests/input_requests.hpp"
#include "velmora/compositor/requests/request_gate.hpp"
#include "velmora/compositor/requests/service_requests.hpp"
#include "velmora/compositor/requests/window_requests.hpp"
#include "velmora/compositor/selections/clipboard_requests.hpp"

namespace velmora::compositor {

namespace {

namespace cr = client_request;

// Each request to the handling of its group.
struct Carry {
    // The compositor every handler acts on; Carry only borrows it for the length of one visit.
    VelmoraCompositor& state;

    // Each overload takes its request by value so it can be moved on into the group's handler.
    void operator()(cr::ThemeChanged r) { carry_out_desktop_request(state, std::move(r)); }
    void operator()(cr::ThemeCaptured r) { carry_out_desktop_request(state, std::move(r)); }
    void operator()(cr::DevicePixelRatio r) { carry_out_desktop_request(state, std::move(r)); }
    void operator()(cr::DesktopSize r) { carry_out_desktop_request(state, std::move(r)); }
    void operator()(cr::ChromeAgreed r) { carry_out_desktop_request(state, std::move(r)); }

    // Pointer and key input reaches these only after handle_client_request has passed it through
    // the lock and the input screens.
    void operator()(cr::PointerMotion r) { forward_input(state, std::move(r)); }
    void operator()(cr::PointerLeave r) { forward_input(state, std::move(r)); }
    void operator()(cr::PointerButton r) { forward_input(state, std::move(r)); }
    void operator()(cr::PointerAxis r) { forward_input(state, std::move(r)); }
    void operator()(cr::Key r) { forward_input(state, std::move(r)); }

    void operator()(cr::KeyboardFocus r) { move_the_keyboard_focus(state, std::move(r)); }

    // The window and clipboard-copy handlers take const references, so these requests are passed
    // without a move.
    void operator()(cr::AppBounds r) { client_requests::set_app_bounds(state, r); }
    void operator()(cr::WindowStates r) { client_requests::set_the_window_states(state, r); }
    void operator()(cr::CloseApp r) { client_requests::close_app(state, r); }
    void operator()(cr::Spawn r) { client_requests::spawn(state, r); }

    void operator()(cr::CopyTaken r) { take_the_copy(state, std::move(r)); }
    void operator()(cr::CopyClipboardEntry r) { copy_the_clipboard_entry(state, r); }

    void operator()(cr::ActivateTrayItem r) { carry_out_service_request(state, std::move(r)); }
    void operator()(cr::DismissNotifications r) { carry_out_service_request(state, std::move(r)); }
    void operator()(cr::InvokeNotificationAction r) { carry_out_service_request(state, std::move(r)); }
    void operator()(cr::ReplyToNotification r) { carry_out_service_request(state, std::move(r)); }
    void operator()(cr::AnswerPortalRequest r) { carry_out_service_request(state, std::move(r)); }

    // The gate lets Unlock, Lock and IdleHold pass, so they arrive here even while the desk is
    // locked.
    void operator()(cr::Unlock r) { carry_out_lock_request(state, std::move(r)); }
    void operator()(cr::Lock r) { carry_out_lock_request(state, std::move(r)); }
    void operator()(cr::IdleHold r) { carry_out_lock_request(state, std::move(r)); }

    // Counted as activity before the gate; nothing more.
    void operator()(cr::Activity) {}
};

}  // namespace

// Activity is counted before the gate so that refused input still keeps the desk awake. The gate
// is checked before the input screens, so a locked desk never offers input to a capture.
void handle_client_request(VelmoraCompositor& state, ClientRequest request) {
    // Input the lock refuses still shows that somebody is at the desk.
    if (counts_as_activity(request)) keep_the_desktop_awake(state);
    const Gate gate = gate_of(request);
    // A Passes request goes through on a locked desk; for example, DesktopSize still reaches the
    // desktop handling behind the lock.
    if (gate != Gate::Passes && the_desk_is_locked(state)) {
        // Only two gates reach this line, so anything that is not ShellRequest is ForwardedInput.
        say_what_the_lock_refused(gate == Gate::ShellRequest ? Refused::ShellRequest : Refused::ForwardedInput);
        return;
    }
    if (gate == Gate::ForwardedInput) {
        // The check short-circuits: input that refused_as_input rejects is never offered to a
        // capture, and input a capture takes is not carried out.
        if (refused_as_input(state, request) || offered_to_an_input_capture(state, request)) return;
    }
    // The request is moved into the visit, and its alternative picks the matching Carry overload.
    std::visit(Carry{state}, std::move(request));
}

namespace client_requests {

// The Result holds the loop's registration, or the error from inserting the channel.
Result<Registration, InsertError> listen(EventLoop& loop, Receiver<ClientRequest> requests,
                                         std::function<void(ClientRequest)> handle) {
    return loop.insert_channel<ClientRequest>(
        std::move(requests),
        [handle = std::move(handle)](ChannelEvent<ClientRequest> event) -> Handled {
            // The senders live in the hub for the whole run; their going changes nothing.
            if (auto* request = std::get_if<ClientRequest>(&event)) handle(std::move(*request));
            // Every event is reported as handled, including one that carries no request and so is
            // ignored.
            return Unit{};
        },
        most_per_turn);
}

}  // namespace client_requests

}  // namespace velmora::compositor

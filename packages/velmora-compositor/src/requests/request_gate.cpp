#include "velmora/compositor/requests/request_gate.hpp"

#include <type_traits>
#include <variant>

#include "velmora/compositor/requests/client_request.hpp"

namespace velmora::compositor {

namespace {

namespace cr = client_request;

template <class T, class... Of>
constexpr bool one_of = (std::is_same_v<T, Of> || ...);

// The lock screen itself follows the theme, the pixel ratio and the desktop's size, windows
// keep their places and states behind it, and a page that (re)connects learns the desk is
// locked. A request missing from every list fails to build.
template <class T>
constexpr Gate while_locked() {
    if constexpr (one_of<T, cr::CloseApp, cr::Spawn, cr::CopyClipboardEntry, cr::ActivateTrayItem,
                         cr::DismissNotifications, cr::InvokeNotificationAction, cr::ReplyToNotification,
                         cr::AnswerPortalRequest>) {
        return Gate::ShellRequest;
    } else if constexpr (one_of<T, cr::PointerMotion, cr::PointerLeave, cr::PointerButton, cr::PointerAxis, cr::Key>) {
        return Gate::ForwardedInput;
    } else {
        static_assert(one_of<T, cr::ThemeChanged, cr::ThemeCaptured, cr::Activity, cr::KeyboardFocus,
                             cr::DevicePixelRatio, cr::DesktopSize, cr::AppBounds, cr::WindowStates,
                             cr::ChromeAgreed, cr::CopyTaken, cr::Unlock, cr::Lock, cr::IdleHold>,
                      "every request says what a locked desk does with it");
        return Gate::Passes;
    }
}

}  // namespace

Gate gate_of(const ClientRequest& request) {
    return std::visit([](const auto& variant) { return while_locked<std::decay_t<decltype(variant)>>(); }, request);
}

bool counts_as_activity(const ClientRequest& request) {
    if (const auto* motion = std::get_if<cr::PointerMotion>(&request)) return motion->moved;
    return std::holds_alternative<cr::Activity>(request) || std::holds_alternative<cr::PointerButton>(request) ||
           std::holds_alternative<cr::PointerAxis>(request) || std::holds_alternative<cr::Key>(request) ||
           std::holds_alternative<cr::Unlock>(request);
}

bool is_forwarded_input(const ClientRequest& request) { return gate_of(request) == Gate::ForwardedInput; }

}  // namespace velmora::compositor

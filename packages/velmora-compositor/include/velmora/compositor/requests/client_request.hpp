#pragma once
// What the desktop's other threads ask of the event loop: the pages' requests as the chrome
// readers pass them on, and the services' own. Nothing waits for an answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/compositor/chrome/chrome_identity.hpp"
#include "velmora/compositor/lock/passphrase.hpp"
#include "velmora/host/clipboard.hpp"
#include "velmora/protocol/chrome_message.hpp"
#include "velmora/protocol/portal_answer.hpp"
#include "velmora/protocol/system_request.hpp"
#include "velmora/protocol/theme.hpp"

namespace velmora::compositor {

// The engine's numbers of the two selections (engine/clipboard.hpp).
enum class Clipboard : std::uint32_t;

namespace client_request {

struct ThemeChanged {
    static constexpr std::string_view name = "theme_changed";
    protocol::Theme theme = protocol::Theme::Dark;
    std::vector<ChromeIdentity> chromes;  // agreed when the change was asked for
    bool operator==(const ThemeChanged&) const = default;
};
struct ThemeCaptured {
    static constexpr std::string_view name = "theme_captured";
    protocol::Theme theme = protocol::Theme::Dark;
    ChromeIdentity chrome = 0;
    bool operator==(const ThemeCaptured&) const = default;
};
struct PointerMotion {
    static constexpr std::string_view name = "pointer_motion";
    std::string app_id;
    double x = 0;
    double y = 0;
    bool moved = false;
    bool operator==(const PointerMotion&) const = default;
};
struct PointerLeave {
    static constexpr std::string_view name = "pointer_leave";
    bool operator==(const PointerLeave&) const = default;
};
struct Activity {
    static constexpr std::string_view name = "activity";
    bool operator==(const Activity&) const = default;
};
struct PointerButton {
    static constexpr std::string_view name = "pointer_button";
    std::uint32_t button = 0;
    bool pressed = false;
    bool operator==(const PointerButton&) const = default;
};
struct PointerAxis {
    static constexpr std::string_view name = "pointer_axis";
    double dx = 0;
    double dy = 0;
    std::int32_t v120_x = 0;
    std::int32_t v120_y = 0;
    bool operator==(const PointerAxis&) const = default;
};
struct Key {
    static constexpr std::string_view name = "key";
    std::uint32_t keycode = 0;  // a Linux input key code, as the page sent it
    bool pressed = false;
    bool operator==(const Key&) const = default;
};
// None: the chrome has the keyboard.
struct KeyboardFocus {
    static constexpr std::string_view name = "keyboard_focus";
    std::optional<std::string> app_id;
    bool operator==(const KeyboardFocus&) const = default;
};
struct DevicePixelRatio {
    static constexpr std::string_view name = "device_pixel_ratio";
    double ratio = 1;
    std::uint32_t scale = 1;
    bool operator==(const DevicePixelRatio&) const = default;
};
struct DesktopSize {
    static constexpr std::string_view name = "desktop_size";
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const DesktopSize&) const = default;
};
// Where the shell shows the window, in page pixels.
struct AppBounds {
    static constexpr std::string_view name = "app_bounds";
    std::string app_id;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool operator==(const AppBounds&) const = default;
};
struct WindowStates {
    static constexpr std::string_view name = "window_states";
    std::string app_id;
    std::vector<protocol::WindowState> states;
    bool operator==(const WindowStates&) const = default;
};
struct CloseApp {
    static constexpr std::string_view name = "close_app";
    std::string app_id;
    bool operator==(const CloseApp&) const = default;
};
struct Spawn {
    static constexpr std::string_view name = "spawn";
    std::vector<std::string> command;
    bool operator==(const Spawn&) const = default;
};
// A shell agreed the protocol; the process at the other end, when its credentials read.
struct ChromeAgreed {
    static constexpr std::string_view name = "chrome_agreed";
    std::optional<std::int32_t> pid;
    bool operator==(const ChromeAgreed&) const = default;
};
// A client's selection as a reading thread copied it. The generation names the setting of
// the selection it copies, so that a slow copy of an older one is recognised and dropped.
struct CopyTaken {
    static constexpr std::string_view name = "copy_taken";
    Clipboard target{};  // the clipboard, numbered 0
    host::clipboard::Contents contents;
    std::uint64_t generation = 0;
    bool operator==(const CopyTaken&) const = default;
};
struct CopyClipboardEntry {
    static constexpr std::string_view name = "copy_clipboard_entry";
    std::uint32_t entry = 0;
    bool operator==(const CopyClipboardEntry&) const = default;
};
struct ActivateTrayItem {
    static constexpr std::string_view name = "activate_tray_item";
    std::string id;
    protocol::TrayAction action = protocol::TrayAction::Primary;
    bool operator==(const ActivateTrayItem&) const = default;
};
struct DismissNotifications {
    static constexpr std::string_view name = "dismiss_notifications";
    std::vector<std::uint32_t> ids;
    bool operator==(const DismissNotifications&) const = default;
};
struct InvokeNotificationAction {
    static constexpr std::string_view name = "invoke_notification_action";
    std::uint32_t id = 0;
    std::string action;
    bool operator==(const InvokeNotificationAction&) const = default;
};
struct ReplyToNotification {
    static constexpr std::string_view name = "reply_to_notification";
    std::uint32_t id = 0;
    std::string text;
    bool operator==(const ReplyToNotification&) const = default;
};
struct AnswerPortalRequest {
    static constexpr std::string_view name = "answer_portal_request";
    std::uint32_t id = 0;
    protocol::PortalAnswer answer;
    bool operator==(const AnswerPortalRequest&) const = default;
};
// Never logged: the passphrase is a secret, wiped when the request goes.
struct Unlock {
    static constexpr std::string_view name = "unlock";
    lock::Passphrase passphrase;
    bool operator==(const Unlock&) const = default;
};
struct Lock {
    static constexpr std::string_view name = "lock";
    bool operator==(const Lock&) const = default;
};
// Portal callers start or stop holding idle inhibitors.
struct IdleHold {
    static constexpr std::string_view name = "idle_hold";
    bool held = false;
    bool operator==(const IdleHold&) const = default;
};

}  // namespace client_request

// In the order of their tags (0 to 25). A struct rather than an alias, so that what only passes
// requests on can declare it without the requests' own headers.
struct ClientRequest : std::variant<
    client_request::ThemeChanged, client_request::ThemeCaptured, client_request::PointerMotion,
    client_request::PointerLeave, client_request::Activity, client_request::PointerButton, client_request::PointerAxis,
    client_request::Key, client_request::KeyboardFocus, client_request::DevicePixelRatio, client_request::DesktopSize,
    client_request::AppBounds, client_request::WindowStates, client_request::CloseApp, client_request::Spawn,
    client_request::ChromeAgreed, client_request::CopyTaken, client_request::CopyClipboardEntry,
    client_request::ActivateTrayItem,
    client_request::DismissNotifications, client_request::InvokeNotificationAction, client_request::ReplyToNotification,
    client_request::AnswerPortalRequest, client_request::Unlock, client_request::Lock, client_request::IdleHold> {
    using variant::variant;
};

// The request's name for logs: "key", "device_pixel_ratio", ... Never its contents: an unlock
// carries a passphrase.
std::string_view request_name(const ClientRequest& request);

}  // namespace velmora::compositor

#pragma once
// What the desktop's other threads ask of the event loop: the pages' requests as the chrome
// readers pass them on, and the services' own. Nothing waits for an answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/compositor/engine.hpp"
#include "velmora/host/clipboard.hpp"
#include "velmora/protocol/chrome_message.hpp"
#include "velmora/protocol/portal_answer.hpp"
#include "velmora/protocol/system_request.hpp"
#include "velmora/protocol/theme.hpp"

namespace velmora::compositor {

// A chrome connection as the event loop names it: the address of its write side.
using ChromeIdentity = std::uintptr_t;

namespace client_request {

struct ThemeChange {
    protocol::Theme theme = protocol::Theme::Dark;
    std::vector<ChromeIdentity> chromes;  // agreed when the change was asked for
    bool operator==(const ThemeChange&) const = default;
};
struct ThemeCaptured {
    protocol::Theme theme = protocol::Theme::Dark;
    ChromeIdentity chrome = 0;
    bool operator==(const ThemeCaptured&) const = default;
};
struct PointerMotion {
    std::string app_id;
    double x = 0;
    double y = 0;
    bool moved = false;
    bool operator==(const PointerMotion&) const = default;
};
struct PointerLeave {
    bool operator==(const PointerLeave&) const = default;
};
struct Activity {
    bool operator==(const Activity&) const = default;
};
struct PointerButton {
    std::uint32_t button = 0;
    bool pressed = false;
    bool operator==(const PointerButton&) const = default;
};
struct PointerAxis {
    double dx = 0;
    double dy = 0;
    std::int32_t v120_x = 0;
    std::int32_t v120_y = 0;
    bool operator==(const PointerAxis&) const = default;
};
struct Key {
    std::uint32_t keycode = 0;  // a Linux input key code, as the page sent it
    bool pressed = false;
    bool operator==(const Key&) const = default;
};
// None: the chrome has the keyboard.
struct KeyboardFocus {
    std::optional<std::string> app_id;
    bool operator==(const KeyboardFocus&) const = default;
};
struct DevicePixelRatio {
    double ratio = 1;
    std::uint32_t scale = 1;
    bool operator==(const DevicePixelRatio&) const = default;
};
struct DesktopSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const DesktopSize&) const = default;
};
// Where the shell shows the window, in page pixels.
struct AppBounds {
    std::string app_id;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool operator==(const AppBounds&) const = default;
};
struct WindowStates {
    std::string app_id;
    std::vector<protocol::WindowState> states;
    bool operator==(const WindowStates&) const = default;
};
struct CloseApp {
    std::string app_id;
    bool operator==(const CloseApp&) const = default;
};
struct Spawn {
    std::vector<std::string> command;
    bool operator==(const Spawn&) const = default;
};
// A shell agreed the protocol; the process at the other end, when its credentials read.
struct ChromeAgreed {
    std::optional<std::int32_t> pid;
    bool operator==(const ChromeAgreed&) const = default;
};
// A client's selection as a reading thread copied it. The generation names the setting of
// the selection it copies, so that a slow copy of an older one is recognised and dropped.
struct CopyTaken {
    Clipboard target = Clipboard::Clipboard;
    host::clipboard::Contents contents;
    std::uint64_t generation = 0;
    bool operator==(const CopyTaken&) const = default;
};
struct CopyClipboardEntry {
    std::uint32_t entry = 0;
    bool operator==(const CopyClipboardEntry&) const = default;
};
struct Tray {
    std::string id;
    protocol::TrayAction action = protocol::TrayAction::Primary;
    bool operator==(const Tray&) const = default;
};
struct DismissNotifications {
    std::vector<std::uint32_t> ids;
    bool operator==(const DismissNotifications&) const = default;
};
struct NotificationAction {
    std::uint32_t id = 0;
    std::string action;
    bool operator==(const NotificationAction&) const = default;
};
struct NotificationReply {
    std::uint32_t id = 0;
    std::string text;
    bool operator==(const NotificationReply&) const = default;
};
struct PortalAnswer {
    std::uint32_t id = 0;
    protocol::PortalAnswer answer;
    bool operator==(const PortalAnswer&) const = default;
};
// Never logged: the passphrase is a secret.
struct Unlock {
    std::string passphrase;
    bool operator==(const Unlock&) const = default;
};
struct Lock {
    bool operator==(const Lock&) const = default;
};
// Portal callers start or stop holding idle inhibitors.
struct HoldAwake {
    bool held = false;
    bool operator==(const HoldAwake&) const = default;
};

}  // namespace client_request

// In the order of their tags (0 to 25).
using ClientRequest = std::variant<
    client_request::ThemeChange, client_request::ThemeCaptured, client_request::PointerMotion,
    client_request::PointerLeave, client_request::Activity, client_request::PointerButton, client_request::PointerAxis,
    client_request::Key, client_request::KeyboardFocus, client_request::DevicePixelRatio, client_request::DesktopSize,
    client_request::AppBounds, client_request::WindowStates, client_request::CloseApp, client_request::Spawn,
    client_request::ChromeAgreed, client_request::CopyTaken, client_request::CopyClipboardEntry, client_request::Tray,
    client_request::DismissNotifications, client_request::NotificationAction, client_request::NotificationReply,
    client_request::PortalAnswer, client_request::Unlock, client_request::Lock, client_request::HoldAwake>;

// A short name of the request for logs: "key", "device_pixel_ratio", ...
std::string_view request_name(const ClientRequest& request);

}  // namespace velmora::compositor

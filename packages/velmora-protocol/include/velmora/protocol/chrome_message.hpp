#pragma once
// One line that a page (the shell page, an app page or the launcher) sends the compositor on
// the chrome socket.
#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "velmora/json/io.hpp"
#include "velmora/protocol/numbers.hpp"
#include "velmora/protocol/portal_answer.hpp"
#include "velmora/protocol/system_request.hpp"
#include "velmora/protocol/theme.hpp"
#include "velmora/result.hpp"
#include "velmora/variant_record.hpp"

namespace velmora::protocol {

// Which activation a person asked of a tray item.
enum class TrayAction { Primary, Secondary, Context };

namespace chrome_message {

struct Hello {
    std::uint32_t protocol_version = 0;
    bool operator==(const Hello&) const = default;
};

struct AppHello {
    std::uint32_t protocol_version = 0;
    bool operator==(const AppHello&) const = default;
};

// Device pixels per page pixel.
struct SetDevicePixelRatio {
    double ratio = 1.0;
    // The whole-number output scale the ratio asks for, at most max_scale.
    std::uint32_t scale(std::uint32_t max_scale) const { return output_scale(ratio, max_scale); }
    bool operator==(const SetDevicePixelRatio&) const = default;
};

// Width and height of the page's desktop area, in page pixels.
struct SetDesktopSize {
    std::array<double, 2> size{};
    // Each side rounded to the nearest whole pixel and clamped to the signed 32-bit range.
    std::array<std::int32_t, 2> whole_size() const { return {saturating_i32(size[0]), saturating_i32(size[1])}; }
    bool operator==(const SetDesktopSize&) const = default;
};

struct SetAppBounds {
    std::string app_id;
    std::array<double, 2> position{};
    std::array<double, 2> size{};
    bool operator==(const SetAppBounds&) const = default;
};

struct FocusApp {
    std::string app_id;
    bool operator==(const FocusApp&) const = default;
};

struct FocusChrome {
    bool operator==(const FocusChrome&) const = default;
};

struct CloseApp {
    std::string app_id;
    bool operator==(const CloseApp&) const = default;
};

// The program, then its arguments; empty starts nothing.
struct Spawn {
    std::vector<std::string> command;
    bool operator==(const Spawn&) const = default;
};

// Relative to the window's top-left corner, in page pixels.
struct PointerMotion {
    std::string app_id;
    double x = 0;
    double y = 0;
    bool moved = false;
    // x and y as the wl_fixed values of a pointer motion event.
    std::array<std::int32_t, 2> fixed_position() const { return {saturating_wl_fixed(x), saturating_wl_fixed(y)}; }
    bool operator==(const PointerMotion&) const = default;
};

struct PointerLeave {
    std::string app_id;
    bool operator==(const PointerLeave&) const = default;
};

struct PointerButton {
    std::string app_id;
    std::uint32_t button = 0;  // a Linux input button code
    bool pressed = false;
    bool operator==(const PointerButton&) const = default;
};

// A zero distance means no scroll on that axis; the v120 steps go with non-zero ones only.
struct PointerAxis {
    std::string app_id;
    double dx = 0;
    double dy = 0;
    std::int32_t v120_x = 0;
    std::int32_t v120_y = 0;
    // dx and dy as the wl_fixed values of axis events.
    std::array<std::int32_t, 2> fixed_delta() const { return {saturating_wl_fixed(dx), saturating_wl_fixed(dy)}; }
    bool operator==(const PointerAxis&) const = default;
};

struct Key {
    std::string app_id;
    std::uint32_t keycode = 0;  // a Linux input key code; any u32 reads
    bool pressed = false;
    // The keymap's key code, refused for codes past the last input key.
    Result<std::uint32_t, std::string> keymap_code() const { return keymap_key_code(keycode); }
    bool operator==(const Key&) const = default;
};

struct CopyClipboardEntry {
    std::uint32_t entry = 0;
    bool operator==(const CopyClipboardEntry&) const = default;
};

struct SetTheme {
    Theme theme = Theme::Dark;
    bool operator==(const SetTheme&) const = default;
};

struct ThemeCaptured {
    Theme theme = Theme::Dark;
    bool operator==(const ThemeCaptured&) const = default;
};

struct SearchFiles {
    std::string query;
    bool operator==(const SearchFiles&) const = default;
};

// Never logged: the passphrase is a secret.
struct Unlock {
    std::string passphrase;
    bool operator==(const Unlock&) const = default;
};

struct Lock {
    bool operator==(const Lock&) const = default;
};

struct Activity {
    bool operator==(const Activity&) const = default;
};

struct SyncFrames {
    bool operator==(const SyncFrames&) const = default;
};

struct ActivateTrayItem {
    std::string id;
    TrayAction action = TrayAction::Primary;
    bool operator==(const ActivateTrayItem&) const = default;
};

struct DismissNotifications {
    std::vector<std::uint32_t> ids;
    bool operator==(const DismissNotifications&) const = default;
};

struct InvokeNotificationAction {
    std::uint32_t id = 0;
    std::string action;
    bool operator==(const InvokeNotificationAction&) const = default;
};

struct ReplyToNotification {
    std::uint32_t id = 0;
    std::string text;
    bool operator==(const ReplyToNotification&) const = default;
};

// Every reply, event and end of the call carries the same id.
struct SystemRequest {
    std::uint32_t id = 0;
    protocol::SystemRequest request;
    bool operator==(const SystemRequest&) const = default;
};

// The id names a dialog, a bound shortcut or a running capture, by the answer's kind.
struct AnswerPortalRequest {
    std::uint32_t id = 0;
    PortalAnswer answer;
    bool operator==(const AnswerPortalRequest&) const = default;
};

using Alternatives =
    std::variant<Hello, AppHello, SetDevicePixelRatio, SetDesktopSize, SetAppBounds, FocusApp, FocusChrome, CloseApp,
                 Spawn, PointerMotion, PointerLeave, PointerButton, PointerAxis, Key, CopyClipboardEntry, SetTheme,
                 ThemeCaptured, SearchFiles, Unlock, Lock, Activity, SyncFrames, ActivateTrayItem,
                 DismissNotifications, InvokeNotificationAction, ReplyToNotification, SystemRequest,
                 AnswerPortalRequest>;

}  // namespace chrome_message

struct ChromeMessage : chrome_message::Alternatives {
    using variant::variant;
    VELMORA_VARIANT_MEMBERS(ChromeMessage);
    using Hello = chrome_message::Hello;
    using AppHello = chrome_message::AppHello;
    using SetDevicePixelRatio = chrome_message::SetDevicePixelRatio;
    using SetDesktopSize = chrome_message::SetDesktopSize;
    using SetAppBounds = chrome_message::SetAppBounds;
    using FocusApp = chrome_message::FocusApp;
    using FocusChrome = chrome_message::FocusChrome;
    using CloseApp = chrome_message::CloseApp;
    using Spawn = chrome_message::Spawn;
    using PointerMotion = chrome_message::PointerMotion;
    using PointerLeave = chrome_message::PointerLeave;
    using PointerButton = chrome_message::PointerButton;
    using PointerAxis = chrome_message::PointerAxis;
    using Key = chrome_message::Key;
    using CopyClipboardEntry = chrome_message::CopyClipboardEntry;
    using SetTheme = chrome_message::SetTheme;
    using ThemeCaptured = chrome_message::ThemeCaptured;
    using SearchFiles = chrome_message::SearchFiles;
    using Unlock = chrome_message::Unlock;
    using Lock = chrome_message::Lock;
    using Activity = chrome_message::Activity;
    using SyncFrames = chrome_message::SyncFrames;
    using ActivateTrayItem = chrome_message::ActivateTrayItem;
    using DismissNotifications = chrome_message::DismissNotifications;
    using InvokeNotificationAction = chrome_message::InvokeNotificationAction;
    using ReplyToNotification = chrome_message::ReplyToNotification;
    using SystemRequest = chrome_message::SystemRequest;
    using AnswerPortalRequest = chrome_message::AnswerPortalRequest;
    bool operator==(const ChromeMessage&) const;
};

// No diagnostic text: the connection logs the raw line, and an unlock's passphrase must never
// reach a log through a rendering of the record.
void append_debug_text(std::string& out, const ChromeMessage&) = delete;
std::string debug_text(const ChromeMessage&) = delete;

}  // namespace velmora::protocol

VELMORA_JSON_EXTERN(velmora::protocol::ChromeMessage);

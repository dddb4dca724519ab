#pragma once
// The JSON mapping of the records in chrome_message.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/protocol/chrome_message.hpp"
#include "velmora/protocol/portal_answer_json.hpp"
#include "velmora/protocol/system_request_json.hpp"
#include "velmora/protocol/theme_json.hpp"

namespace velmora::protocol {

constexpr auto json_values(TrayAction) { return json::values("primary", "secondary", "context"); }

constexpr auto json_tagged(json::Of<ChromeMessage>) { return json::tagged("type", "ChromeMessage"); }

}  // namespace velmora::protocol

namespace velmora::protocol::chrome_message {

constexpr auto json_variant(json::Of<Hello>) {
    return json::variant("hello", "Hello", json::field("protocol_version", &Hello::protocol_version));
}

constexpr auto json_variant(json::Of<AppHello>) {
    return json::variant("app_hello", "AppHello", json::field("protocol_version", &AppHello::protocol_version));
}

constexpr auto json_variant(json::Of<SetDevicePixelRatio>) {
    return json::variant("set_device_pixel_ratio", "SetDevicePixelRatio",
                         json::field("ratio", &SetDevicePixelRatio::ratio));
}

constexpr auto json_variant(json::Of<SetDesktopSize>) {
    return json::variant("set_desktop_size", "SetDesktopSize", json::field("size", &SetDesktopSize::size));
}

constexpr auto json_variant(json::Of<SetAppBounds>) {
    return json::variant("set_app_bounds", "SetAppBounds", json::field("app_id", &SetAppBounds::app_id),
                         json::field("position", &SetAppBounds::position),
                         json::field("size", &SetAppBounds::size));
}

constexpr auto json_variant(json::Of<FocusApp>) {
    return json::variant("focus_app", "FocusApp", json::field("app_id", &FocusApp::app_id));
}

constexpr auto json_variant(json::Of<FocusChrome>) { return json::unit_variant("focus_chrome", "FocusChrome"); }

constexpr auto json_variant(json::Of<CloseApp>) {
    return json::variant("close_app", "CloseApp", json::field("app_id", &CloseApp::app_id));
}

constexpr auto json_variant(json::Of<Spawn>) { return json::variant("spawn", "Spawn", json::field("command", &Spawn::command)); }

constexpr auto json_variant(json::Of<PointerMotion>) {
    return json::variant("pointer_motion", "PointerMotion", json::field("app_id", &PointerMotion::app_id),
                         json::field("x", &PointerMotion::x), json::field("y", &PointerMotion::y),
                         json::field("moved", &PointerMotion::moved));
}

constexpr auto json_variant(json::Of<PointerLeave>) {
    return json::variant("pointer_leave", "PointerLeave", json::field("app_id", &PointerLeave::app_id));
}

constexpr auto json_variant(json::Of<PointerButton>) {
    return json::variant("pointer_button", "PointerButton", json::field("app_id", &PointerButton::app_id),
                         json::field("button", &PointerButton::button),
                         json::field("pressed", &PointerButton::pressed));
}

constexpr auto json_variant(json::Of<PointerAxis>) {
    return json::variant("pointer_axis", "PointerAxis", json::field("app_id", &PointerAxis::app_id),
                         json::field("dx", &PointerAxis::dx), json::field("dy", &PointerAxis::dy),
                         json::field("v120_x", &PointerAxis::v120_x), json::field("v120_y", &PointerAxis::v120_y));
}

constexpr auto json_variant(json::Of<Key>) {
    return json::variant("key", "Key", json::field("app_id", &Key::app_id), json::field("keycode", &Key::keycode),
                         json::field("pressed", &Key::pressed));
}

constexpr auto json_variant(json::Of<CopyClipboardEntry>) {
    return json::variant("copy_clipboard_entry", "CopyClipboardEntry", json::field("entry", &CopyClipboardEntry::entry));
}

constexpr auto json_variant(json::Of<SetTheme>) { return json::variant("set_theme", "SetTheme", json::field("theme", &SetTheme::theme)); }

constexpr auto json_variant(json::Of<ThemeCaptured>) {
    return json::variant("theme_captured", "ThemeCaptured", json::field("theme", &ThemeCaptured::theme));
}

constexpr auto json_variant(json::Of<SearchFiles>) {
    return json::variant("search_files", "SearchFiles", json::field("query", &SearchFiles::query));
}

constexpr auto json_variant(json::Of<Unlock>) { return json::variant("unlock", "Unlock", json::field("passphrase", &Unlock::passphrase)); }

constexpr auto json_variant(json::Of<Lock>) { return json::unit_variant("lock", "Lock"); }

constexpr auto json_variant(json::Of<Activity>) { return json::unit_variant("activity", "Activity"); }

constexpr auto json_variant(json::Of<SyncFrames>) { return json::unit_variant("sync_frames", "SyncFrames"); }

constexpr auto json_variant(json::Of<ActivateTrayItem>) {
    return json::variant("activate_tray_item", "ActivateTrayItem", json::field("id", &ActivateTrayItem::id),
                         json::field("action", &ActivateTrayItem::action));
}

constexpr auto json_variant(json::Of<DismissNotifications>) {
    return json::variant("dismiss_notifications", "DismissNotifications", json::field("ids", &DismissNotifications::ids));
}

constexpr auto json_variant(json::Of<InvokeNotificationAction>) {
    return json::variant("invoke_notification_action", "InvokeNotificationAction",
                         json::field("id", &InvokeNotificationAction::id),
                         json::field("action", &InvokeNotificationAction::action));
}

constexpr auto json_variant(json::Of<ReplyToNotification>) {
    return json::variant("reply_to_notification", "ReplyToNotification", json::field("id", &ReplyToNotification::id),
                         json::field("text", &ReplyToNotification::text));
}

constexpr auto json_variant(json::Of<SystemRequest>) {
    return json::variant("system_request", "SystemRequest", json::field("id", &SystemRequest::id),
                         json::field("request", &SystemRequest::request));
}

constexpr auto json_variant(json::Of<AnswerPortalRequest>) {
    return json::variant("answer_portal_request", "AnswerPortalRequest", json::field("id", &AnswerPortalRequest::id),
                         json::field("answer", &AnswerPortalRequest::answer));
}

}  // namespace velmora::protocol::chrome_message

#pragma once
// The JSON mapping of the records in host_message.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/protocol/desktop_state_json.hpp"
#include "velmora/protocol/display_json.hpp"
#include "velmora/protocol/host_message.hpp"
#include "velmora/protocol/portal_request_json.hpp"
#include "velmora/protocol/system_reply_json.hpp"
#include "velmora/protocol/theme_json.hpp"
#include "velmora/protocol/window_json.hpp"

namespace velmora::protocol::host {

constexpr auto json_variant(json::Of<Welcome>) {
    return json::variant("welcome", "Welcome", json::field("protocol_version", &Welcome::protocol_version));
}

constexpr auto json_variant(json::Of<Modifiers>) {
    return json::variant("modifiers", "Modifiers", json::field("alt", &Modifiers::alt),
                         json::field("ctrl", &Modifiers::ctrl), json::field("shift", &Modifiers::shift),
                         json::field("logo", &Modifiers::logo));
}

constexpr auto json_variant(json::Of<AppAppeared>) {
    return json::variant(
        "app_appeared", "AppAppeared", json::field("app_id", &AppAppeared::app_id),
        json::field("title", &AppAppeared::title), json::field("desktop_id", &AppAppeared::desktop_id),
        json::field("size", &AppAppeared::size), json::field("dialog", &AppAppeared::dialog),
        json::field("client_frame", &AppAppeared::client_frame), json::field("owner", &AppAppeared::owner),
        json::field("frame", &AppAppeared::frame, json::has_default | json::omit_if_empty));
}

constexpr auto json_variant(json::Of<AppTitled>) {
    return json::variant("app_titled", "AppTitled", json::field("app_id", &AppTitled::app_id),
                         json::field("title", &AppTitled::title));
}

constexpr auto json_variant(json::Of<AppDesktopId>) {
    return json::variant("app_desktop_id", "AppDesktopId", json::field("app_id", &AppDesktopId::app_id),
                         json::field("desktop_id", &AppDesktopId::desktop_id));
}

constexpr auto json_variant(json::Of<AppResized>) {
    return json::variant("app_resized", "AppResized", json::field("app_id", &AppResized::app_id),
                         json::field("size", &AppResized::size));
}

constexpr auto json_variant(json::Of<PopupPlaced>) {
    return json::variant("popup_placed", "PopupPlaced", json::field("app_id", &PopupPlaced::app_id),
                         json::field("parent", &PopupPlaced::parent),
                         json::field("position", &PopupPlaced::position), json::field("size", &PopupPlaced::size),
                         json::field("grab", &PopupPlaced::grab),
                         json::field("frames", &PopupPlaced::frames, json::has_default | json::omit_if_empty));
}

constexpr auto json_variant(json::Of<AppMinSize>) {
    return json::variant("app_min_size", "AppMinSize", json::field("app_id", &AppMinSize::app_id),
                         json::field("size", &AppMinSize::size));
}

constexpr auto json_variant(json::Of<AppMaxSize>) {
    return json::variant("app_max_size", "AppMaxSize", json::field("app_id", &AppMaxSize::app_id),
                         json::field("size", &AppMaxSize::size));
}

constexpr auto json_variant(json::Of<AppClosed>) {
    return json::variant("app_closed", "AppClosed", json::field("app_id", &AppClosed::app_id));
}

constexpr auto json_variant(json::Of<AppCursor>) {
    return json::variant("app_cursor", "AppCursor", json::field("app_id", &AppCursor::app_id),
                         json::field("cursor", &AppCursor::cursor));
}

constexpr auto json_variant(json::Of<AppPresented>) {
    return json::variant("app_presented", "AppPresented", json::field("app_id", &AppPresented::app_id));
}

constexpr auto json_variant(json::Of<AppSuspended>) {
    return json::variant("app_suspended", "AppSuspended", json::field("app_id", &AppSuspended::app_id),
                         json::field("suspended", &AppSuspended::suspended));
}

constexpr auto json_variant(json::Of<AppTransientFor>) {
    return json::variant("app_transient_for", "AppTransientFor", json::field("app_id", &AppTransientFor::app_id),
                         json::field("transient_for", &AppTransientFor::transient_for));
}

constexpr auto json_variant(json::Of<AppAnchored>) {
    return json::variant("app_anchored", "AppAnchored", json::field("app_id", &AppAnchored::app_id),
                         json::field("anchor", &AppAnchored::anchor));
}

constexpr auto json_variant(json::Of<AppUrgent>) {
    return json::variant("app_urgent", "AppUrgent", json::field("app_id", &AppUrgent::app_id),
                         json::field("urgent", &AppUrgent::urgent));
}

constexpr auto json_variant(json::Of<AppInhibitsShortcuts>) {
    return json::variant("app_inhibits_shortcuts", "AppInhibitsShortcuts",
                         json::field("app_id", &AppInhibitsShortcuts::app_id),
                         json::field("inhibits", &AppInhibitsShortcuts::inhibits));
}

constexpr auto json_variant(json::Of<Displays>) {
    return json::variant("displays", "Displays", json::field("displays", &Displays::displays));
}

constexpr auto json_variant(json::Of<Keymap>) {
    return json::variant("keymap", "Keymap", json::field("keymap", &Keymap::keymap));
}

constexpr auto json_variant(json::Of<Extensions>) {
    return json::variant("extensions", "Extensions", json::field("web_store", &Extensions::web_store),
                         json::field("unpacked", &Extensions::unpacked));
}

constexpr auto json_variant(json::Of<FocusChanged>) {
    return json::variant("focus_changed", "FocusChanged", json::field("app_id", &FocusChanged::app_id));
}

constexpr auto json_variant(json::Of<FocusRequested>) {
    return json::variant("focus_requested", "FocusRequested", json::field("app_id", &FocusRequested::app_id));
}

constexpr auto json_variant(json::Of<FoundFiles>) {
    return json::variant("found_files", "FoundFiles", json::field("query", &FoundFiles::query),
                         json::field("files", &FoundFiles::files), json::field("matched", &FoundFiles::matched),
                         json::field("indexing", &FoundFiles::indexing));
}

constexpr auto json_variant(json::Of<Clipboard>) {
    return json::variant("clipboard", "Clipboard", json::field("entries", &Clipboard::entries));
}

constexpr auto json_variant(json::Of<Theme>) {
    return json::variant("theme", "Theme", json::field("theme", &Theme::theme));
}

constexpr auto json_variant(json::Of<Idle>) { return json::variant("idle", "Idle", json::field("idle", &Idle::idle)); }

constexpr auto json_variant(json::Of<Locked>) {
    return json::variant("locked", "Locked", json::field("locked", &Locked::locked));
}

constexpr auto json_variant(json::Of<WindowsTheme>) {
    return json::variant("windows_theme", "WindowsTheme", json::field("theme", &WindowsTheme::theme));
}

constexpr auto json_variant(json::Of<Appearance>) { return json::wrapping("appearance", "Appearance", &Appearance::appearance); }

constexpr auto json_variant(json::Of<Tray>) { return json::variant("tray", "Tray", json::field("items", &Tray::items)); }

constexpr auto json_variant(json::Of<Notifications>) {
    return json::variant("notifications", "Notifications", json::field("items", &Notifications::items));
}

constexpr auto json_variant(json::Of<ShellConfig>) {
    return json::variant("shell_config", "ShellConfig", json::field("keys", &ShellConfig::keys),
                         json::field("options", &ShellConfig::options));
}

constexpr auto json_variant(json::Of<SystemReply>) {
    return json::variant("system_reply", "SystemReply", json::field("id", &SystemReply::id),
                         json::field("reply", &SystemReply::reply));
}

constexpr auto json_variant(json::Of<SystemEvent>) {
    return json::variant("system_event", "SystemEvent", json::field("id", &SystemEvent::id),
                         json::field("event", &SystemEvent::event));
}

constexpr auto json_variant(json::Of<SystemEnd>) {
    return json::variant("system_end", "SystemEnd", json::field("id", &SystemEnd::id),
                         json::field("end", &SystemEnd::end));
}

constexpr auto json_variant(json::Of<PortalRequests>) {
    return json::variant(
        "portal_requests", "PortalRequests", json::field("items", &PortalRequests::items),
        json::field("capturing", &PortalRequests::capturing, json::has_default),
        json::field("shortcuts", &PortalRequests::shortcuts, json::has_default | json::omit_if_empty),
        json::field("wallpaper", &PortalRequests::wallpaper, json::has_default | json::omit_if_empty));
}

}  // namespace velmora::protocol::host

namespace velmora::protocol {

constexpr auto json_tagged(json::Of<HostMessage>) { return json::tagged("type", "HostMessage"); }

}  // namespace velmora::protocol

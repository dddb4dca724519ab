#pragma once
// The JSON mapping of the records in desktop_state.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/protocol/desktop_state.hpp"
#include "velmora/protocol/optional_key.hpp"
#include "velmora/protocol/shared_text_json.hpp"

namespace velmora::protocol {

constexpr auto json_values(Urgency) { return json::values("low", "normal", "critical"); }

constexpr auto json_record(json::Of<ClipboardEntry>) {
    return json::record("ClipboardEntry", json::field("id", &ClipboardEntry::id),
                        json::field("preview", &ClipboardEntry::preview));
}

constexpr auto json_record(json::Of<CursorTheme>) {
    return json::record("CursorTheme", json::field("name", &CursorTheme::name),
                        json::field("size", &CursorTheme::size));
}

constexpr auto json_record(json::Of<Appearance>) {
    return json::record("Appearance", json::field("accent_color", &Appearance::accent_color, optional_key),
                        json::field("high_contrast", &Appearance::high_contrast),
                        json::field("reduced_motion", &Appearance::reduced_motion),
                        json::field("cursor", &Appearance::cursor, optional_key));
}

constexpr auto json_record(json::Of<TrayItem>) {
    return json::record("TrayItem", json::field("id", &TrayItem::id), json::field("title", &TrayItem::title),
                        json::field("icon", &TrayItem::icon, optional_key),
                        json::field("bus", &TrayItem::bus),
                        json::field("menu", &TrayItem::menu, optional_key),
                        json::field("item_is_menu", &TrayItem::item_is_menu));
}

constexpr auto json_record(json::Of<NotificationAction>) {
    return json::record("NotificationAction", json::field("key", &NotificationAction::key),
                        json::field("label", &NotificationAction::label));
}

constexpr auto json_record(json::Of<Notification>) {
    return json::record(
        "Notification", json::field("id", &Notification::id), json::field("app_name", &Notification::app_name),
        json::field("summary", &Notification::summary), json::field("body", &Notification::body),
        json::field("icon", &Notification::icon, optional_key),
        json::field("urgency", &Notification::urgency), json::field("actions", &Notification::actions),
        json::field("clickable", &Notification::clickable),
        json::field("timeout_ms", &Notification::timeout_ms, optional_key),
        json::field("time", &Notification::time));
}

constexpr auto json_record(json::Of<BoundShortcut>) {
    return json::record("BoundShortcut", json::field("id", &BoundShortcut::id),
                        json::field("app_id", &BoundShortcut::app_id), json::field("chord", &BoundShortcut::chord));
}

constexpr auto json_record(json::Of<PortalWallpaper>) {
    return json::record("PortalWallpaper",
                        json::field("background", &PortalWallpaper::background, optional_key),
                        json::field("lockscreen", &PortalWallpaper::lockscreen, optional_key));
}

}  // namespace velmora::protocol

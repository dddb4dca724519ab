#pragma once
// Records of the desktop state messages: clipboard history, appearance, tray, notifications,
// bound shortcuts and the portal's wallpapers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/json/io.hpp"
#include "velmora/protocol/shared_text.hpp"

namespace velmora::protocol {

struct ClipboardEntry {
    std::uint32_t id = 0;
    std::string preview;
    bool operator==(const ClipboardEntry&) const = default;
};

struct CursorTheme {
    std::string name;
    std::uint16_t size = 24;
    bool operator==(const CursorTheme&) const = default;
};

struct Appearance {
    std::optional<std::string> accent_color;  // "#rrggbb"
    bool high_contrast = false;
    bool reduced_motion = false;
    std::optional<CursorTheme> cursor;
    bool operator==(const Appearance&) const = default;
};

struct TrayItem {
    std::string id;
    std::string title;
    std::optional<std::string> icon;  // a data: URL
    std::string bus;
    std::optional<std::string> menu;  // object path
    bool item_is_menu = false;
    bool operator==(const TrayItem&) const = default;
};

enum class Urgency { Low, Normal, Critical };

struct NotificationAction {
    std::string key;
    std::string label;
    bool operator==(const NotificationAction&) const = default;
};

struct Notification {
    std::uint32_t id = 0;
    std::string app_name;
    std::string summary;
    std::string body;
    std::optional<SharedText> icon;  // a data: URL, shared by the lists that carry it
    Urgency urgency = Urgency::Normal;
    std::vector<NotificationAction> actions;
    bool clickable = false;
    std::optional<std::uint32_t> timeout_ms;
    std::uint64_t time = 0;  // ms since the Unix epoch
    bool operator==(const Notification&) const = default;
};

struct BoundShortcut {
    std::uint32_t id = 0;
    std::string app_id;
    std::string chord;
    bool operator==(const BoundShortcut&) const = default;
};

// Also the whole content of the wallpaper file. With neither picture it is {} on its own and
// left out of the message that carries it (empty() is what the writer asks).
struct PortalWallpaper {
    std::optional<std::string> background;
    std::optional<std::string> lockscreen;
    bool empty() const { return !background && !lockscreen; }
    bool operator==(const PortalWallpaper&) const = default;
};

}  // namespace velmora::protocol

VELMORA_JSON_EXTERN(velmora::protocol::PortalWallpaper);

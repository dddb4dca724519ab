#pragma once
// A status-notifier item's properties as a read returns them, and what the shell is shown
// of them.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "velmora/dbus/variant.hpp"
#include "velmora/host/tray/tray_icons.hpp"
#include "velmora/protocol/desktop_state.hpp"

namespace velmora::host::tray {

// What a person reads beside a tray icon; longer texts are cut (utf8::cut) when parsed.
inline constexpr std::size_t title_limit = 256;
inline constexpr std::size_t id_limit = 128;
// A menu's object path past this is taken as no menu: a path cannot be cut.
inline constexpr std::size_t menu_limit = 1024;

enum class Status { Passive, Active, NeedsAttention };

struct Properties {
    std::string id;
    std::string title;
    std::string tool_tip;
    Status status = Status::Active;
    std::string icon_name;
    std::vector<Pixmap> icon_pixmap;
    std::string attention_icon_name;
    std::vector<Pixmap> attention_icon_pixmap;
    std::string icon_theme_path;
    std::string menu;
    bool item_is_menu = false;
    bool operator==(const Properties&) const = default;
};

// The properties the desktop uses; a missing one, or one of another type, takes its default.
Properties parse(const dbus::VariantMap& properties);

// The item as the shell shows it under `shown_id`; nothing hides it.
std::optional<protocol::TrayItem> item(const std::string& shown_id, const std::string& bus,
                                       const Properties& properties, TrayIcons& icons);

}  // namespace velmora::host::tray

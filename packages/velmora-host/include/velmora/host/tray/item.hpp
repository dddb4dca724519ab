#pragma once
// A status-notifier item's properties as a read returns them, and what the shell is shown
// of them.
#include <optional>
#include <string>
#include <vector>

#include "velmora/dbus/variant.hpp"
#include "velmora/host/tray/tray_icons.hpp"
#include "velmora/protocol/desktop_state.hpp"

namespace velmora::host::tray {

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

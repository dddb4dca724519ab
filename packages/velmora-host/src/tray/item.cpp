#include "velmora/host/tray/item.hpp"

#include <tuple>

#include "velmora/utf8.hpp"

namespace velmora::host::tray {

namespace {

using RawPixmap = std::tuple<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;

std::string text(const dbus::VariantMap& properties, const std::string& key) {
    return dbus::lookup<std::string>(properties, key).value_or("");
}

std::vector<Pixmap> pixmaps(const dbus::VariantMap& properties, const std::string& key) {
    const auto raw = dbus::lookup<std::vector<RawPixmap>>(properties, key);
    if (!raw) return {};
    std::vector<Pixmap> out;
    for (const auto& [width, height, bytes] : *raw)
        out.push_back(Pixmap{std::string(bytes.begin(), bytes.end()), width, height});
    return out;
}

// The title of a ToolTip (s, a(iiay), s, s, ...).
std::string tool_tip(const dbus::VariantMap& properties) {
    const auto found = properties.find("ToolTip");
    if (found == properties.end() || found->second.type() != '(') return "";
    const auto& fields = found->second.items();
    if (fields.size() < 4 || fields[0].signature() != "s" || fields[1].signature() != "a(iiay)" ||
        fields[2].signature() != "s" || fields[3].signature() != "s")
        return "";
    return *fields[2].as<std::string>();
}

}  // namespace

Properties parse(const dbus::VariantMap& properties) {
    Properties parsed;
    parsed.id = utf8::cut(text(properties, "Id"), id_limit);
    parsed.title = utf8::cut(text(properties, "Title"), title_limit);
    parsed.tool_tip = utf8::cut(tool_tip(properties), title_limit);
    if (const auto status = dbus::lookup<std::string>(properties, "Status")) {
        if (*status == "Passive") parsed.status = Status::Passive;
        if (*status == "NeedsAttention") parsed.status = Status::NeedsAttention;
    }
    parsed.icon_name = text(properties, "IconName");
    parsed.icon_pixmap = pixmaps(properties, "IconPixmap");
    parsed.attention_icon_name = text(properties, "AttentionIconName");
    parsed.attention_icon_pixmap = pixmaps(properties, "AttentionIconPixmap");
    parsed.icon_theme_path = text(properties, "IconThemePath");
    if (const auto menu = dbus::lookup<dbus::ObjectPath>(properties, "Menu"); menu && menu->value.size() <= menu_limit)
        parsed.menu = menu->value;
    parsed.item_is_menu = dbus::lookup<bool>(properties, "ItemIsMenu").value_or(false);
    return parsed;
}

std::optional<protocol::TrayItem> item(const std::string& shown_id, const std::string& bus,
                                       const Properties& properties, TrayIcons& icons) {
    if (properties.status == Status::Passive) return std::nullopt;
    std::optional<std::string> icon;
    if (properties.status == Status::NeedsAttention) {
        icon = icons.icon(properties.attention_icon_name, properties.icon_theme_path);
        if (!icon) icon = pixmap(properties.attention_icon_pixmap);
    }
    if (!icon) icon = icons.icon(properties.icon_name, properties.icon_theme_path);
    if (!icon) icon = pixmap(properties.icon_pixmap);

    std::string title = !properties.tool_tip.empty() ? properties.tool_tip
                        : !properties.title.empty()  ? properties.title
                        : !properties.id.empty()     ? properties.id
                                                     : shown_id;
    std::optional<std::string> menu;
    if (!properties.menu.empty() && properties.menu != "/NO_DBUSMENU") menu = properties.menu;
    return protocol::TrayItem{shown_id, std::move(title), std::move(icon), bus, std::move(menu), properties.item_is_menu};
}

}  // namespace velmora::host::tray

// What a caller may put in a dialog.
#include "velmora/compositor/portals/limits.hpp"

#include <utility>

#include "velmora/json/io.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor::portals {

namespace {

// Lengths are in bytes, and a text is only touched when it exceeds the limit.
void cut(std::string& text, std::size_t limit) {
    if (text.size() > limit) text = utf8::cut(text, limit);
}

void cut(std::optional<std::string>& text, std::size_t limit) {
    if (text) cut(*text, limit);
}

// Each text in the list is cut on its own; the list's length is left as it is.
void cut(std::vector<std::string>& texts, std::size_t limit) {
    for (std::string& text : texts) cut(text, limit);
}

// Counts the values below `value` into `values`; the first limit passed, if any.
std::optional<std::string> walk(const dbus::Variant& value, std::size_t& values) {
    // The count is shared across the whole call and includes containers: an array of three
    // integers adds four.
    if (++values > values_limit) return "more than " + std::to_string(values_limit) + " values in one call";
    // Byte arrays are measured as a whole and not walked, so their bytes never count as values.
    if (const auto* bytes = value.byte_data()) {
        if (bytes->size() > bytes_limit) return "a byte array of more than " + std::to_string(bytes_limit) + " bytes";
        return std::nullopt;
    }
    // Only type 'a' faces the entries limit; other containers are walked with no limit on their
    // entries.
    if (value.type() == 'a' && value.items().size() > entries_limit)
        return "an array or dictionary of more than " + std::to_string(entries_limit) + " entries";
    for (const dbus::Variant& item : value.items())
        if (auto beyond = walk(item, values)) return beyond;
    return std::nullopt;
}

// Cuts each caller-given text of a dialog kind to its limit, in place. std::visit needs an
// overload for every alternative, so a new PortalKind fails to compile until it is added here.
struct Cutting {
    void operator()(protocol::PortalKind::Access& access) const {
        auto& body = access.body;
        cut(body.title, label_limit);
        cut(body.subtitle, text_limit);
        cut(body.body, text_limit);
        cut(body.grant_label, label_limit);
        cut(body.deny_label, label_limit);
    }
    void operator()(protocol::PortalKind::AppChooser& chooser) const {
        auto& body = chooser.body;
        cut(body.choices, label_limit);
        cut(body.last_choice, label_limit);
        cut(body.content_type, label_limit);
        cut(body.uri, path_limit);
        cut(body.filename, path_limit);
    }
    void operator()(protocol::PortalKind::FileChooser& chooser) const {
        auto& body = chooser.body;
        cut(body.title, label_limit);
        cut(body.accept_label, label_limit);
        for (auto& filter : body.filters) {
            cut(filter.name, label_limit);
            cut(filter.extensions, label_limit);
        }
        cut(body.current_folder, path_limit);
        cut(body.current_name, path_limit);
        cut(body.files, path_limit);
        for (auto& choice : body.choices) {
            cut(choice.id, label_limit);
            cut(choice.label, label_limit);
            cut(choice.initial, label_limit);
            for (auto& option : choice.options) {
                cut(option.id, label_limit);
                cut(option.label, label_limit);
            }
        }
    }
    void operator()(protocol::PortalKind::Inhibit& inhibit) const { cut(inhibit.body.reason, text_limit); }
    void operator()(protocol::PortalKind::Account& account) const { cut(account.body.reason, text_limit); }
    void operator()(protocol::PortalKind::GlobalShortcuts& shortcuts) const {
        for (auto& shortcut : shortcuts.body.shortcuts) {
            cut(shortcut.id, label_limit);
            cut(shortcut.description, label_limit);
            cut(shortcut.trigger, label_limit);
        }
    }
    void operator()(protocol::PortalKind::Wallpaper& wallpaper) const { cut(wallpaper.body.path, path_limit); }
    void operator()(protocol::PortalKind::DynamicLauncher& launcher) const {
        cut(launcher.body.name, label_limit);
        cut(launcher.body.target, path_limit);
    }
    void operator()(protocol::PortalKind::Print& print) const {
        cut(print.body.title, label_limit);
        cut(print.body.accept_label, label_limit);
    }
    // Devices, sources, printers and desks are the desktop's own.
    void operator()(const protocol::PortalKind::RemoteDesktop&) const {}
    void operator()(const protocol::PortalKind::InputCapture&) const {}
    void operator()(const protocol::PortalKind::Usb&) const {}
    void operator()(const protocol::PortalKind::ScreenCast&) const {}
    void operator()(const protocol::PortalKind::Screenshot&) const {}
    void operator()(const protocol::PortalKind::PickColor&) const {}
};

// The desk picture the dialog shows, if it has one.
std::string* desk_picture(protocol::PortalKind& kind) {
    // Screenshot and PickColor always carry a frame; ScreenCast carries one only when it shows a
    // desk.
    if (auto* shot = std::get_if<protocol::PortalKind::Screenshot>(&kind)) return &shot->body.frame;
    if (auto* pick = std::get_if<protocol::PortalKind::PickColor>(&kind)) return &pick->body.frame;
    if (auto* cast = std::get_if<protocol::PortalKind::ScreenCast>(&kind); cast && cast->body.desk)
        return &cast->body.desk->frame;
    return nullptr;
}

}  // namespace

// One counter runs over all arguments, so values_limit applies per call, and the first limit
// passed is the one reported.
std::optional<std::string> beyond_limits(const dbus::Body& body) {
    std::size_t values = 0;
    for (const dbus::Variant& argument : body)
        if (auto beyond = walk(argument, values)) return beyond;
    return std::nullopt;
}

// Mutates kind in place; the kinds whose overloads above have empty bodies keep their texts.
void cut_texts(protocol::PortalKind& kind) { std::visit(Cutting{}, kind); }

// Covers the same cases as desk_picture, so a kind that shows the desk has a picture to leave out
// of record_size.
bool shows_the_desk(const protocol::PortalKind& kind) {
    if (const auto* cast = std::get_if<protocol::PortalKind::ScreenCast>(&kind)) return cast->body.desk.has_value();
    return std::holds_alternative<protocol::PortalKind::Screenshot>(kind) ||
           std::holds_alternative<protocol::PortalKind::PickColor>(kind);
}

// Moves the picture into a local string, serialises the rest to JSON, then moves the picture back.
// kind ends unchanged and the picture is never copied. For a kind with no picture, the whole
// record is measured.
std::size_t record_size(protocol::PortalKind& kind) {
    // Measured without the picture, which can be megabytes the caller did not choose.
    std::string* picture = desk_picture(kind);
    std::string taken;
    if (picture != nullptr) taken.swap(*picture);
    const std::size_t size = json::to_string(kind).size();
    // Without this swap the dialog would lose its picture.
    if (picture != nullptr) picture->swap(taken);
    return size;
}

}  // namespace velmora::compositor::portals

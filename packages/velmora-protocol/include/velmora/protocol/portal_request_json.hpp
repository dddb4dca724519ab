/*
 * Describes, for the generic json layer, how portal requests, their dialog payloads and the
 * capture notices are written and read. Enums get fixed spellings, records become objects with
 * named keys, and each variant type is tied to tag strings that pick its alternative. Each hook
 * sits in the namespace of the type it describes, so a call on T or on json::Of<T> can find it by
 * argument-dependent lookup. The print and answer mappings are included so that the types they
 * describe are also mapped wherever this header is used. The hooks are constexpr, keep no state
 * and only return descriptions.
 */
#pragma once
// The JSON mapping of the records in portal_request.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/protocol/optional_key.hpp"
#include "velmora/protocol/portal_answer_json.hpp"
#include "velmora/protocol/portal_request.hpp"
#include "velmora/protocol/print_json.hpp"

namespace velmora::protocol {

// Each string is the wire spelling of one FileChooserMode value, so renaming a string changes the
// protocol for every reader and writer of these requests.
constexpr auto json_values(FileChooserMode) { return json::values("open", "save", "save_files"); }

constexpr auto json_values(Inhibited) { return json::values("logout", "user_switch", "suspend"); }

constexpr auto json_values(WallpaperTarget) { return json::values("background", "lockscreen", "both"); }

constexpr auto json_values(LauncherType) { return json::values("application", "webapp"); }

// grant_label and deny_label carry optional_key, the marker that print_json.hpp puts on exactly
// the std::optional members. title, subtitle, body and destructive carry no marker.
constexpr auto json_record(json::Of<AccessDialog>) {
    return json::record("AccessDialog", json::field("title", &AccessDialog::title),
                        json::field("subtitle", &AccessDialog::subtitle), json::field("body", &AccessDialog::body),
                        json::field("grant_label", &AccessDialog::grant_label, optional_key),
                        json::field("deny_label", &AccessDialog::deny_label, optional_key),
                        json::field("destructive", &AccessDialog::destructive));
}

// choices is the only unmarked key. last_choice, content_type, uri and filename all carry
// optional_key.
constexpr auto json_record(json::Of<AppChooserDialog>) {
    return json::record("AppChooserDialog", json::field("choices", &AppChooserDialog::choices),
                        json::field("last_choice", &AppChooserDialog::last_choice, optional_key),
                        json::field("content_type", &AppChooserDialog::content_type, optional_key),
                        json::field("uri", &AppChooserDialog::uri, optional_key),
                        json::field("filename", &AppChooserDialog::filename, optional_key));
}

constexpr auto json_record(json::Of<FileFilter>) {
    return json::record("FileFilter", json::field("name", &FileFilter::name),
                        json::field("extensions", &FileFilter::extensions));
}

constexpr auto json_record(json::Of<FileChoiceOption>) {
    return json::record("FileChoiceOption", json::field("id", &FileChoiceOption::id),
                        json::field("label", &FileChoiceOption::label));
}

// options nests the FileChoiceOption record mapped just above, so a change to its keys also
// changes the shape of every FileChoice.
constexpr auto json_record(json::Of<FileChoice>) {
    return json::record("FileChoice", json::field("id", &FileChoice::id), json::field("label", &FileChoice::label),
                        json::field("options", &FileChoice::options), json::field("initial", &FileChoice::initial));
}

// This record has twelve keys. accept_label, current_filter, current_folder and current_name carry
// optional_key. filters and choices nest the FileFilter and FileChoice records mapped above.
constexpr auto json_record(json::Of<FileChooserDialog>) {
    return json::record("FileChooserDialog", json::field("mode", &FileChooserDialog::mode),
                        json::field("title", &FileChooserDialog::title),
                        json::field("accept_label", &FileChooserDialog::accept_label, optional_key),
                        json::field("multiple", &FileChooserDialog::multiple),
                        json::field("directory", &FileChooserDialog::directory),
                        json::field("filters", &FileChooserDialog::filters),
                        json::field("current_filter", &FileChooserDialog::current_filter, optional_key),
                        json::field("current_folder", &FileChooserDialog::current_folder, optional_key),
                        json::field("home", &FileChooserDialog::home),
                        json::field("current_name", &FileChooserDialog::current_name, optional_key),
                        json::field("files", &FileChooserDialog::files),
                        json::field("choices", &FileChooserDialog::choices));
}

// reason is optional while what is always written.
constexpr auto json_record(json::Of<Inhibition>) {
    return json::record("Inhibition", json::field("what", &Inhibition::what),
                        json::field("reason", &Inhibition::reason, optional_key));
}

// RemoteDesktopDialog and InputCaptureDialog share the key devices. The same keys reappear in the
// capturing_kind variants further down, so readers of both messages see one spelling.
constexpr auto json_record(json::Of<RemoteDesktopDialog>) {
    return json::record("RemoteDesktopDialog", json::field("devices", &RemoteDesktopDialog::devices),
                        json::field("clipboard", &RemoteDesktopDialog::clipboard));
}

constexpr auto json_record(json::Of<InputCaptureDialog>) {
    return json::record("InputCaptureDialog", json::field("devices", &InputCaptureDialog::devices));
}

// reason and image carry optional_key, while name is always present.
constexpr auto json_record(json::Of<AccountDialog>) {
    return json::record("AccountDialog", json::field("reason", &AccountDialog::reason, optional_key),
                        json::field("name", &AccountDialog::name),
                        json::field("image", &AccountDialog::image, optional_key));
}

// trigger is the only optional key of a proposed shortcut.
constexpr auto json_record(json::Of<ProposedShortcut>) {
    return json::record("ProposedShortcut", json::field("id", &ProposedShortcut::id),
                        json::field("description", &ProposedShortcut::description),
                        json::field("trigger", &ProposedShortcut::trigger, optional_key));
}

constexpr auto json_record(json::Of<TakenChord>) {
    return json::record("TakenChord", json::field("chord", &TakenChord::chord),
                        json::field("app_id", &TakenChord::app_id));
}

constexpr auto json_record(json::Of<ShortcutsDialog>) {
    return json::record("ShortcutsDialog", json::field("shortcuts", &ShortcutsDialog::shortcuts),
                        json::field("taken", &ShortcutsDialog::taken));
}

constexpr auto json_record(json::Of<WallpaperDialog>) {
    return json::record("WallpaperDialog", json::field("path", &WallpaperDialog::path),
                        json::field("set_on", &WallpaperDialog::set_on));
}

constexpr auto json_record(json::Of<LauncherDialog>) {
    return json::record("LauncherDialog", json::field("name", &LauncherDialog::name),
                        json::field("icon", &LauncherDialog::icon, optional_key),
                        json::field("launcher_type", &LauncherDialog::launcher_type),
                        json::field("target", &LauncherDialog::target, optional_key),
                        json::field("editable_name", &LauncherDialog::editable_name));
}

// id and writable are always written, while vendor and product carry optional_key.
constexpr auto json_record(json::Of<UsbDevice>) {
    return json::record("UsbDevice", json::field("id", &UsbDevice::id),
                        json::field("vendor", &UsbDevice::vendor, optional_key),
                        json::field("product", &UsbDevice::product, optional_key),
                        json::field("writable", &UsbDevice::writable));
}

constexpr auto json_record(json::Of<UsbDialog>) {
    return json::record("UsbDialog", json::field("devices", &UsbDialog::devices));
}

constexpr auto json_record(json::Of<ShotArea>) {
    return json::record("ShotArea", json::field("name", &ShotArea::name),
                        json::field("description", &ShotArea::description), json::field("area", &ShotArea::area));
}

constexpr auto json_record(json::Of<ShotWindow>) {
    return json::record("ShotWindow", json::field("id", &ShotWindow::id), json::field("title", &ShotWindow::title),
                        json::field("app_id", &ShotWindow::app_id));
}

constexpr auto json_record(json::Of<DeskRect>) {
    return json::record("DeskRect", json::field("position", &DeskRect::position),
                        json::field("size", &DeskRect::size));
}

// FrozenDesk is the payload of the optional desk key of ScreenCastDialog below.
constexpr auto json_record(json::Of<FrozenDesk>) {
    return json::record("FrozenDesk", json::field("frame", &FrozenDesk::frame),
                        json::field("width", &FrozenDesk::width), json::field("height", &FrozenDesk::height),
                        json::field("monitors", &FrozenDesk::monitors),
                        json::field("windows", &FrozenDesk::windows), json::field("desk", &FrozenDesk::desk));
}

// CastSource's alternatives are told apart by a "type" key. The json_variant hooks in namespace
// cast_source supply each alternative's tag string and fields.
constexpr auto json_tagged(json::Of<CastSource>) { return json::tagged("type", "CastSource"); }

// desk is the only optional key here. multiple, sources, region and browser_windows are always
// present.
constexpr auto json_record(json::Of<ScreenCastDialog>) {
    return json::record("ScreenCastDialog", json::field("multiple", &ScreenCastDialog::multiple),
                        json::field("sources", &ScreenCastDialog::sources),
                        json::field("region", &ScreenCastDialog::region),
                        json::field("browser_windows", &ScreenCastDialog::browser_windows),
                        json::field("desk", &ScreenCastDialog::desk, optional_key));
}

constexpr auto json_record(json::Of<Media>) {
    return json::record("Media", json::field("name", &Media::name), json::field("label", &Media::label));
}

// description is optional, and the other nine keys are always written.
constexpr auto json_record(json::Of<Printer>) {
    return json::record(
        "Printer", json::field("name", &Printer::name),
        json::field("description", &Printer::description, optional_key),
        json::field("media", &Printer::media), json::field("sides", &Printer::sides),
        json::field("color_modes", &Printer::color_modes), json::field("orientations", &Printer::orientations),
        json::field("qualities", &Printer::qualities), json::field("copies_max", &Printer::copies_max),
        json::field("page_ranges", &Printer::page_ranges), json::field("initial", &Printer::initial));
}

constexpr auto json_record(json::Of<PrintDialog>) {
    return json::record("PrintDialog", json::field("title", &PrintDialog::title),
                        json::field("accept_label", &PrintDialog::accept_label, optional_key),
                        json::field("printers", &PrintDialog::printers),
                        json::field("printer", &PrintDialog::printer, optional_key),
                        json::field("home", &PrintDialog::home), json::field("pdf", &PrintDialog::pdf));
}

// PortalKind is described with two keys, "kind" and "body", instead of a single tag key. The hooks
// in namespace portal_kind give each alternative its tag string and, through json::wrapping, the
// body member that holds its dialog.
constexpr auto json_adjacent(json::Of<PortalKind>) { return json::adjacent("kind", "body", "PortalKind"); }

// kind has an empty key and is marked json::flatten, so the PortalKind keys "kind" and "body" must
// not clash with id, app_id or parent_app_id. parent_app_id is the only field in this file that
// uses json::omit_if_none instead of optional_key.
constexpr auto json_record(json::Of<PortalRequest>) {
    return json::record("PortalRequest", json::field("id", &PortalRequest::id),
                        json::field("app_id", &PortalRequest::app_id),
                        json::field("parent_app_id", &PortalRequest::parent_app_id, json::omit_if_none),
                        json::field("", &PortalRequest::kind, json::flatten));
}

// Captured uses the same "type" tag key as CastSource. Its alternatives are mapped in namespace
// captured below.
constexpr auto json_tagged(json::Of<Captured>) { return json::tagged("type", "Captured"); }

constexpr auto json_adjacent(json::Of<CapturingKind>) { return json::adjacent("kind", "body", "CapturingKind"); }

// This has the same layout as PortalRequest without parent_app_id. CapturingKind is flattened
// beside id and app_id under its own "kind" and "body" keys.
constexpr auto json_record(json::Of<Capturing>) {
    return json::record("Capturing", json::field("id", &Capturing::id), json::field("app_id", &Capturing::app_id),
                        json::field("", &Capturing::kind, json::flatten));
}

}  // namespace velmora::protocol

namespace velmora::protocol::cast_source {

// cast_source::Window carries id, title and app_id, more than captured::Window or
// cast_pick::Window. These are separate variant types, so their shared tag strings such as
// "window" do not compete.
constexpr auto json_variant(json::Of<Window>) {
    return json::variant("window", "Window", json::field("id", &Window::id), json::field("title", &Window::title),
                         json::field("app_id", &Window::app_id));
}

// Unlike captured::Monitor, which keeps only name, a cast source monitor also carries description
// and size.
constexpr auto json_variant(json::Of<Monitor>) {
    return json::variant("monitor", "Monitor", json::field("name", &Monitor::name),
                         json::field("description", &Monitor::description), json::field("size", &Monitor::size));
}

}  // namespace velmora::protocol::cast_source

namespace velmora::protocol::portal_kind {

// Each portal_kind alternative is described by json::wrapping over its body member rather than by
// a field list. Its content is therefore the record mapped above for that body's type, and the
// first string is the tag written under "kind".
constexpr auto json_variant(json::Of<Access>) { return json::wrapping("access", "Access", &Access::body); }

constexpr auto json_variant(json::Of<AppChooser>) { return json::wrapping("app_chooser", "AppChooser", &AppChooser::body); }

constexpr auto json_variant(json::Of<FileChooser>) { return json::wrapping("file_chooser", "FileChooser", &FileChooser::body); }

constexpr auto json_variant(json::Of<Inhibit>) { return json::wrapping("inhibit", "Inhibit", &Inhibit::body); }

constexpr auto json_variant(json::Of<RemoteDesktop>) {
    return json::wrapping("remote_desktop", "RemoteDesktop", &RemoteDesktop::body);
}

constexpr auto json_variant(json::Of<InputCapture>) {
    return json::wrapping("input_capture", "InputCapture", &InputCapture::body);
}

constexpr auto json_variant(json::Of<Account>) { return json::wrapping("account", "Account", &Account::body); }

constexpr auto json_variant(json::Of<GlobalShortcuts>) {
    return json::wrapping("global_shortcuts", "GlobalShortcuts", &GlobalShortcuts::body);
}

constexpr auto json_variant(json::Of<Wallpaper>) { return json::wrapping("wallpaper", "Wallpaper", &Wallpaper::body); }

constexpr auto json_variant(json::Of<DynamicLauncher>) {
    return json::wrapping("dynamic_launcher", "DynamicLauncher", &DynamicLauncher::body);
}

constexpr auto json_variant(json::Of<Usb>) { return json::wrapping("usb", "Usb", &Usb::body); }

constexpr auto json_variant(json::Of<ScreenCast>) { return json::wrapping("screen_cast", "ScreenCast", &ScreenCast::body); }

constexpr auto json_variant(json::Of<Print>) { return json::wrapping("print", "Print", &Print::body); }

constexpr auto json_variant(json::Of<Screenshot>) { return json::wrapping("screenshot", "Screenshot", &Screenshot::body); }

constexpr auto json_variant(json::Of<PickColor>) { return json::wrapping("pick_color", "PickColor", &PickColor::body); }

}  // namespace velmora::protocol::portal_kind

namespace velmora::protocol::captured {

// Only id and title are kept for a captured window. The app_id key of cast_source::Window has no
// counterpart here.
constexpr auto json_variant(json::Of<Window>) {
    return json::variant("window", "Window", json::field("id", &Window::id), json::field("title", &Window::title));
}

constexpr auto json_variant(json::Of<BrowserWindow>) {
    return json::variant("browser_window", "BrowserWindow", json::field("id", &BrowserWindow::id),
                         json::field("title", &BrowserWindow::title));
}

constexpr auto json_variant(json::Of<Monitor>) {
    return json::variant("monitor", "Monitor", json::field("name", &Monitor::name));
}

// position and size use the same keys as cast_pick::Region in print_json.hpp.
constexpr auto json_variant(json::Of<Region>) {
    return json::variant("region", "Region", json::field("position", &Region::position),
                         json::field("size", &Region::size));
}

}  // namespace velmora::protocol::captured

namespace velmora::protocol::capturing_kind {

// capturing_kind alternatives list their fields inline with json::variant instead of wrapping a
// dialog record. The keys devices and clipboard match RemoteDesktopDialog's.
constexpr auto json_variant(json::Of<RemoteDesktop>) {
    return json::variant("remote_desktop", "RemoteDesktop", json::field("devices", &RemoteDesktop::devices),
                         json::field("clipboard", &RemoteDesktop::clipboard));
}

constexpr auto json_variant(json::Of<InputCapture>) {
    return json::variant("input_capture", "InputCapture", json::field("devices", &InputCapture::devices));
}

// sources is the only key of a running screen cast.
constexpr auto json_variant(json::Of<ScreenCast>) {
    return json::variant("screen_cast", "ScreenCast", json::field("sources", &ScreenCast::sources));
}

}  // namespace velmora::protocol::capturing_kind

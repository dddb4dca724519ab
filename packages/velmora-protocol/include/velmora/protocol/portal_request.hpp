#pragma once
// The open portal dialogs and the running captures, as the shell is told of them. Every
// optional key of these records is left out when none.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/json/io.hpp"
#include "velmora/protocol/portal_fields.hpp"
#include "velmora/protocol/print.hpp"
#include "velmora/variant_record.hpp"

namespace velmora::protocol {

struct PortalAnswer;  // only checked against a dialog here

// ---- dialog bodies ----------------------------------------------------------------------------

struct AccessDialog {
    std::string title;
    std::string subtitle;
    std::string body;
    std::optional<std::string> grant_label;
    std::optional<std::string> deny_label;
    bool destructive = false;
    bool operator==(const AccessDialog&) const = default;
};

struct AppChooserDialog {
    std::vector<std::string> choices;  // application ids; the answer picks one of them
    std::optional<std::string> last_choice;
    std::optional<std::string> content_type;
    std::optional<std::string> uri;
    std::optional<std::string> filename;
    bool operator==(const AppChooserDialog&) const = default;
};

enum class FileChooserMode { Open, Save, SaveFiles };

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const FileFilter&) const = default;
};

struct FileChoiceOption {
    std::string id;
    std::string label;
    bool operator==(const FileChoiceOption&) const = default;
};

struct FileChoice {
    std::string id;
    std::string label;
    std::vector<FileChoiceOption> options;
    std::string initial;
    bool operator==(const FileChoice&) const = default;
};

struct FileChooserDialog {
    FileChooserMode mode = FileChooserMode::Open;
    std::string title;
    std::optional<std::string> accept_label;
    bool multiple = false;
    bool directory = false;
    std::vector<FileFilter> filters;
    std::optional<std::uint32_t> current_filter;  // position in filters
    std::optional<std::string> current_folder;
    std::string home;
    std::optional<std::string> current_name;
    std::vector<std::string> files;
    std::vector<FileChoice> choices;
    bool operator==(const FileChooserDialog&) const = default;
};

enum class Inhibited { Logout, UserSwitch, Suspend };

struct Inhibition {
    std::vector<Inhibited> what;
    std::optional<std::string> reason;
    bool operator==(const Inhibition&) const = default;
};

struct RemoteDesktopDialog {
    Devices devices;
    bool clipboard = false;
    bool operator==(const RemoteDesktopDialog&) const = default;
};

struct InputCaptureDialog {
    Devices devices;
    bool operator==(const InputCaptureDialog&) const = default;
};

struct AccountDialog {
    std::optional<std::string> reason;
    std::string name;
    std::optional<std::string> image;
    bool operator==(const AccountDialog&) const = default;
};

struct ProposedShortcut {
    std::string id;
    std::string description;
    std::optional<std::string> trigger;  // the chord the application would like
    bool operator==(const ProposedShortcut&) const = default;
};

struct TakenChord {
    std::string chord;
    std::string app_id;
    bool operator==(const TakenChord&) const = default;
};

struct ShortcutsDialog {
    std::vector<ProposedShortcut> shortcuts;
    std::vector<TakenChord> taken;
    bool operator==(const ShortcutsDialog&) const = default;
};

enum class WallpaperTarget { Background, Lockscreen, Both };

struct WallpaperDialog {
    std::string path;
    WallpaperTarget set_on = WallpaperTarget::Both;
    bool operator==(const WallpaperDialog&) const = default;
};

enum class LauncherType { Application, Webapp };

struct LauncherDialog {
    std::string name;
    std::optional<std::string> icon;
    LauncherType launcher_type = LauncherType::Application;
    std::optional<std::string> target;
    bool editable_name = false;
    bool operator==(const LauncherDialog&) const = default;
};

struct UsbDevice {
    std::string id;
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    bool writable = false;
    bool operator==(const UsbDevice&) const = default;
};

struct UsbDialog {
    std::vector<UsbDevice> devices;
    bool operator==(const UsbDialog&) const = default;
};

// ---- the frozen desk of the screenshot and colour-picking dialogs ------------------------------

struct ShotArea {
    std::string name;
    std::string description;
    ShotRect area;  // in the picture's pixels
    bool operator==(const ShotArea&) const = default;
};

struct ShotWindow {
    std::string id;
    std::string title;
    std::string app_id;
    bool operator==(const ShotWindow&) const = default;
};

// Read as tuples ("a tuple of size 2"), unlike the arrays of a display.
struct DeskRect {
    std::pair<std::int32_t, std::int32_t> position{};
    std::pair<std::int32_t, std::int32_t> size{};
    bool operator==(const DeskRect&) const = default;
};

// A still picture of the whole desk; answers pick areas and points in its pixels.
struct FrozenDesk {
    std::string frame;  // a data: URL of a PNG
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<ShotArea> monitors;
    std::vector<ShotWindow> windows;
    DeskRect desk;
    bool operator==(const FrozenDesk&) const = default;
};

// ---- screen cast ------------------------------------------------------------------------------

namespace cast_source {
struct Window {
    std::string id;
    std::string title;
    std::string app_id;
    bool operator==(const Window&) const = default;
};
struct Monitor {
    std::string name;
    std::string description;
    std::pair<std::int32_t, std::int32_t> size{};
    bool operator==(const Monitor&) const = default;
};
}  // namespace cast_source

// One source a screen-cast dialog offers.
struct CastSource : std::variant<cast_source::Window, cast_source::Monitor> {
    using variant::variant;
    using Window = cast_source::Window;
    using Monitor = cast_source::Monitor;
    bool operator==(const CastSource&) const = default;
};

struct ScreenCastDialog {
    bool multiple = false;
    std::vector<CastSource> sources;
    bool region = false;
    bool browser_windows = false;
    std::optional<FrozenDesk> desk;
    bool operator==(const ScreenCastDialog&) const = default;
};

// ---- print ------------------------------------------------------------------------------------

struct Media {
    std::string name;   // as the printer knows it
    std::string label;  // as the user sees it
    bool operator==(const Media&) const = default;
};

struct Printer {
    std::string name;  // the CUPS queue; a print answer names the printer by it
    std::optional<std::string> description;
    std::vector<Media> media;
    std::vector<Sides> sides;
    std::vector<ColorMode> color_modes;
    std::vector<Orientation> orientations;
    std::vector<PrintQuality> qualities;
    std::uint32_t copies_max = 1;
    bool page_ranges = false;
    PrintOptions initial;
    bool operator==(const Printer&) const = default;
};

struct PrintDialog {
    std::string title;
    std::optional<std::string> accept_label;
    std::vector<Printer> printers;
    std::optional<std::string> printer;  // to preselect
    std::string home;
    Printer pdf;  // saving as PDF, described as a printer
    bool operator==(const PrintDialog&) const = default;
};

// ---- PortalKind: which dialog, with its body -----------------------------------------------

namespace portal_kind {
struct Access {
    AccessDialog body;
    bool operator==(const Access&) const = default;
};
struct AppChooser {
    AppChooserDialog body;
    bool operator==(const AppChooser&) const = default;
};
struct FileChooser {
    FileChooserDialog body;
    bool operator==(const FileChooser&) const = default;
};
struct Inhibit {
    Inhibition body;
    bool operator==(const Inhibit&) const = default;
};
struct RemoteDesktop {
    RemoteDesktopDialog body;
    bool operator==(const RemoteDesktop&) const = default;
};
struct InputCapture {
    InputCaptureDialog body;
    bool operator==(const InputCapture&) const = default;
};
struct Account {
    AccountDialog body;
    bool operator==(const Account&) const = default;
};
struct GlobalShortcuts {
    ShortcutsDialog body;
    bool operator==(const GlobalShortcuts&) const = default;
};
struct Wallpaper {
    WallpaperDialog body;
    bool operator==(const Wallpaper&) const = default;
};
struct DynamicLauncher {
    LauncherDialog body;
    bool operator==(const DynamicLauncher&) const = default;
};
struct Usb {
    UsbDialog body;
    bool operator==(const Usb&) const = default;
};
struct ScreenCast {
    ScreenCastDialog body;
    bool operator==(const ScreenCast&) const = default;
};
struct Print {
    PrintDialog body;
    bool operator==(const Print&) const = default;
};
struct Screenshot {
    FrozenDesk body;
    bool operator==(const Screenshot&) const = default;
};
struct PickColor {
    FrozenDesk body;
    bool operator==(const PickColor&) const = default;
};

using Alternatives =
    std::variant<Access, AppChooser, FileChooser, Inhibit, RemoteDesktop, InputCapture, Account, GlobalShortcuts,
                 Wallpaper, DynamicLauncher, Usb, ScreenCast, Print, Screenshot, PickColor>;
}  // namespace portal_kind

// The dialog record: its kind under "kind", its contents under "body", both standing in the
// enclosing PortalRequest's object.
struct PortalKind : portal_kind::Alternatives {
    using variant::variant;
    VELMORA_VARIANT_MEMBERS(PortalKind);
    using Access = portal_kind::Access;
    using AppChooser = portal_kind::AppChooser;
    using FileChooser = portal_kind::FileChooser;
    using Inhibit = portal_kind::Inhibit;
    using RemoteDesktop = portal_kind::RemoteDesktop;
    using InputCapture = portal_kind::InputCapture;
    using Account = portal_kind::Account;
    using GlobalShortcuts = portal_kind::GlobalShortcuts;
    using Wallpaper = portal_kind::Wallpaper;
    using DynamicLauncher = portal_kind::DynamicLauncher;
    using Usb = portal_kind::Usb;
    using ScreenCast = portal_kind::ScreenCast;
    using Print = portal_kind::Print;
    using Screenshot = portal_kind::Screenshot;
    using PickColor = portal_kind::PickColor;
    bool operator==(const PortalKind&) const;

    // Whether the answer fits this dialog: the answer's kind is one this dialog takes and its
    // contents stay within what the dialog offered. Reads both, changes neither.
    bool accepts(const PortalAnswer& answer) const;
};

// One open dialog.
struct PortalRequest {
    std::uint32_t id = 0;  // the dialog's number in the portal queue
    std::string app_id;
    std::optional<std::string> parent_app_id;  // a window id of this desktop
    PortalKind kind;
    bool operator==(const PortalRequest&) const = default;
};

// ---- running captures -------------------------------------------------------------------------

namespace captured {
struct Window {
    std::string id;
    std::string title;
    bool operator==(const Window&) const = default;
};
struct BrowserWindow {
    std::string id;
    std::string title;
    bool operator==(const BrowserWindow&) const = default;
};
struct Monitor {
    std::string name;
    bool operator==(const Monitor&) const = default;
};
struct Region {
    std::pair<std::int32_t, std::int32_t> position{};
    std::pair<std::int32_t, std::int32_t> size{};
    bool operator==(const Region&) const = default;
};
}  // namespace captured

// One source a running screen cast shares.
struct Captured : std::variant<captured::Window, captured::BrowserWindow, captured::Monitor, captured::Region> {
    using variant::variant;
    VELMORA_VARIANT_MEMBERS(Captured);
    using Window = captured::Window;
    using BrowserWindow = captured::BrowserWindow;
    using Monitor = captured::Monitor;
    using Region = captured::Region;
    bool operator==(const Captured&) const;
};

namespace capturing_kind {
struct RemoteDesktop {
    Devices devices;
    bool clipboard = false;
    bool operator==(const RemoteDesktop&) const = default;
};
struct InputCapture {
    Devices devices;
    bool operator==(const InputCapture&) const = default;
};
struct ScreenCast {
    std::vector<Captured> sources;
    bool operator==(const ScreenCast&) const = default;
};
}  // namespace capturing_kind

struct CapturingKind
    : std::variant<capturing_kind::RemoteDesktop, capturing_kind::InputCapture, capturing_kind::ScreenCast> {
    using variant::variant;
    using RemoteDesktop = capturing_kind::RemoteDesktop;
    using InputCapture = capturing_kind::InputCapture;
    using ScreenCast = capturing_kind::ScreenCast;
    bool operator==(const CapturingKind&) const = default;
};

// One running capture; the shell's "stop" answer names it by its id.
struct Capturing {
    std::uint32_t id = 0;
    std::string app_id;
    CapturingKind kind;
    bool operator==(const Capturing&) const = default;
};

}  // namespace velmora::protocol

VELMORA_JSON_EXTERN(velmora::protocol::PortalRequest);
VELMORA_JSON_EXTERN(velmora::protocol::PortalKind);

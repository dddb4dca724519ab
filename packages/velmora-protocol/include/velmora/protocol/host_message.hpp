#pragma once
// Every message the compositor sends to the pages: one compact JSON object per line, tagged by
// "type".
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/json/io.hpp"
#include "velmora/protocol/desktop_state.hpp"
#include "velmora/protocol/display.hpp"
#include "velmora/protocol/portal_fields.hpp"
#include "velmora/protocol/system_reply.hpp"
#include "velmora/protocol/theme.hpp"
#include "velmora/protocol/window.hpp"
#include "velmora/variant_record.hpp"

namespace velmora::protocol {

// Only held in lists here: a file that reads the dialogs includes portal_request.hpp.
struct PortalRequest;
struct Capturing;

// Sizes and positions of windows are logical pixels, whole numbers written in float form.
namespace host {

struct Welcome {
    std::uint32_t protocol_version = 1;
    bool operator==(const Welcome&) const = default;
};

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool logo = false;
    bool operator==(const Modifiers&) const = default;
};

struct AppAppeared {
    std::string app_id;
    std::optional<std::string> title;
    std::optional<std::string> desktop_id;
    std::array<double, 2> size{};
    bool dialog = false;
    bool client_frame = false;
    Owner owner;
    FrameCount frame;  // frames published so far
    bool operator==(const AppAppeared&) const = default;
};

struct AppTitled {
    std::string app_id;
    std::optional<std::string> title;
    bool operator==(const AppTitled&) const = default;
};

struct AppDesktopId {
    std::string app_id;
    std::string desktop_id;
    bool operator==(const AppDesktopId&) const = default;
};

struct AppResized {
    std::string app_id;
    std::array<double, 2> size{};
    bool operator==(const AppResized&) const = default;
};

struct PopupPlaced {
    std::string app_id;
    std::string parent;
    std::array<double, 2> position{};  // relative to the parent
    std::array<double, 2> size{};
    bool grab = false;
    std::vector<AppFrame> frames;
    bool operator==(const PopupPlaced&) const = default;
};

// 0 in a dimension means no limit there.
struct AppMinSize {
    std::string app_id;
    std::array<double, 2> size{};
    bool operator==(const AppMinSize&) const = default;
};

struct AppMaxSize {
    std::string app_id;
    std::array<double, 2> size{};
    bool operator==(const AppMaxSize&) const = default;
};

struct AppClosed {
    std::string app_id;
    bool operator==(const AppClosed&) const = default;
};

struct AppCursor {
    std::string app_id;
    CursorShape cursor = CursorShape::Default;
    bool operator==(const AppCursor&) const = default;
};

struct AppPresented {
    std::string app_id;
    bool operator==(const AppPresented&) const = default;
};

struct AppSuspended {
    std::string app_id;
    bool suspended = false;
    bool operator==(const AppSuspended&) const = default;
};

struct AppTransientFor {
    std::string app_id;
    std::optional<std::string> transient_for;
    bool operator==(const AppTransientFor&) const = default;
};

struct AppAnchored {
    std::string app_id;
    std::optional<std::string> anchor;
    bool operator==(const AppAnchored&) const = default;
};

struct AppUrgent {
    std::string app_id;
    bool urgent = false;
    bool operator==(const AppUrgent&) const = default;
};

struct AppInhibitsShortcuts {
    std::string app_id;
    bool inhibits = false;
    bool operator==(const AppInhibitsShortcuts&) const = default;
};

struct Displays {
    std::vector<DisplayInfo> displays;
    bool operator==(const Displays&) const = default;
};

struct Keymap {
    std::string keymap;  // XKB keymap text
    bool operator==(const Keymap&) const = default;
};

struct Extensions {
    std::vector<std::string> web_store;
    std::vector<std::string> unpacked;
    bool operator==(const Extensions&) const = default;
};

// No window holds the focus when app_id is none: the pages have the keyboard.
struct FocusChanged {
    std::optional<std::string> app_id;
    bool operator==(const FocusChanged&) const = default;
};

struct FocusRequested {
    std::string app_id;
    bool operator==(const FocusRequested&) const = default;
};

// "matched" counts every match; "files" lists at most the first 200.
struct FoundFiles {
    std::string query;
    std::vector<std::string> files;
    std::uint32_t matched = 0;
    bool indexing = false;
    bool operator==(const FoundFiles&) const = default;
};

struct Clipboard {
    std::vector<ClipboardEntry> entries;
    bool operator==(const Clipboard&) const = default;
};

struct Theme {
    protocol::Theme theme = protocol::Theme::Dark;
    bool operator==(const Theme&) const = default;
};

struct Idle {
    bool idle = false;
    bool operator==(const Idle&) const = default;
};

struct Locked {
    bool locked = false;
    bool operator==(const Locked&) const = default;
};

// The key is "theme", as in the theme message.
struct WindowsTheme {
    protocol::Theme theme = protocol::Theme::Dark;
    bool operator==(const WindowsTheme&) const = default;
};

struct Appearance {
    protocol::Appearance appearance;
    bool operator==(const Appearance&) const = default;
};

struct Tray {
    std::vector<TrayItem> items;
    bool operator==(const Tray&) const = default;
};

struct Notifications {
    std::vector<Notification> items;
    bool operator==(const Notifications&) const = default;
};

struct ShellConfig {
    std::map<std::string, std::uint32_t> keys;  // keysym name -> evdev key code
    std::string options;                        // the shell options object as compact JSON text
    bool operator==(const ShellConfig&) const = default;
};

struct SystemReply {
    std::uint32_t id = 0;
    protocol::SystemReply reply;
    bool operator==(const SystemReply&) const = default;
};

struct SystemEvent {
    std::uint32_t id = 0;
    protocol::SystemEvent event;
    bool operator==(const SystemEvent&) const = default;
};

struct SystemEnd {
    std::uint32_t id = 0;
    protocol::SystemEnd end;
    bool operator==(const SystemEnd&) const = default;
};

// Compared field by field: the desktop model sends it again only when it differs.
struct PortalRequests {
    std::vector<PortalRequest> items;  // the open dialogs, in queue order
    std::vector<Capturing> capturing;
    std::vector<BoundShortcut> shortcuts;
    PortalWallpaper wallpaper;
    bool operator==(const PortalRequests&) const = default;
};

using Alternatives =
    std::variant<Welcome, Modifiers, AppAppeared, AppTitled, AppDesktopId, AppResized, PopupPlaced, AppMinSize,
                 AppMaxSize, AppClosed, AppCursor, AppPresented, AppSuspended, AppTransientFor, AppAnchored, AppUrgent,
                 AppInhibitsShortcuts, Displays, Keymap, Extensions, FocusChanged, FocusRequested, FoundFiles,
                 Clipboard, Theme, Idle, Locked, WindowsTheme, Appearance, Tray, Notifications, ShellConfig,
                 SystemReply, SystemEvent, SystemEnd, PortalRequests>;

}  // namespace host

struct HostMessage : host::Alternatives {
    VELMORA_VARIANT_MEMBERS(HostMessage);
    using Welcome = host::Welcome;
    using Modifiers = host::Modifiers;
    using AppAppeared = host::AppAppeared;
    using AppTitled = host::AppTitled;
    using AppDesktopId = host::AppDesktopId;
    using AppResized = host::AppResized;
    using PopupPlaced = host::PopupPlaced;
    using AppMinSize = host::AppMinSize;
    using AppMaxSize = host::AppMaxSize;
    using AppClosed = host::AppClosed;
    using AppCursor = host::AppCursor;
    using AppPresented = host::AppPresented;
    using AppSuspended = host::AppSuspended;
    using AppTransientFor = host::AppTransientFor;
    using AppAnchored = host::AppAnchored;
    using AppUrgent = host::AppUrgent;
    using AppInhibitsShortcuts = host::AppInhibitsShortcuts;
    using Displays = host::Displays;
    using Keymap = host::Keymap;
    using Extensions = host::Extensions;
    using FocusChanged = host::FocusChanged;
    using FocusRequested = host::FocusRequested;
    using FoundFiles = host::FoundFiles;
    using Clipboard = host::Clipboard;
    using Theme = host::Theme;
    using Idle = host::Idle;
    using Locked = host::Locked;
    using WindowsTheme = host::WindowsTheme;
    using Appearance = host::Appearance;
    using Tray = host::Tray;
    using Notifications = host::Notifications;
    using ShellConfig = host::ShellConfig;
    using SystemReply = host::SystemReply;
    using SystemEvent = host::SystemEvent;
    using SystemEnd = host::SystemEnd;
    using PortalRequests = host::PortalRequests;
    // One converting constructor per alternative, defined in one source: a file that sends a message
    // compiles none of the variant's construction, nor needs the dialogs' records complete.
    HostMessage(Welcome);
    HostMessage(Modifiers);
    HostMessage(AppAppeared);
    HostMessage(AppTitled);
    HostMessage(AppDesktopId);
    HostMessage(AppResized);
    HostMessage(PopupPlaced);
    HostMessage(AppMinSize);
    HostMessage(AppMaxSize);
    HostMessage(AppClosed);
    HostMessage(AppCursor);
    HostMessage(AppPresented);
    HostMessage(AppSuspended);
    HostMessage(AppTransientFor);
    HostMessage(AppAnchored);
    HostMessage(AppUrgent);
    HostMessage(AppInhibitsShortcuts);
    HostMessage(Displays);
    HostMessage(Keymap);
    HostMessage(Extensions);
    HostMessage(FocusChanged);
    HostMessage(FocusRequested);
    HostMessage(FoundFiles);
    HostMessage(Clipboard);
    HostMessage(Theme);
    HostMessage(Idle);
    HostMessage(Locked);
    HostMessage(WindowsTheme);
    HostMessage(Appearance);
    HostMessage(Tray);
    HostMessage(Notifications);
    HostMessage(ShellConfig);
    HostMessage(SystemReply);
    HostMessage(SystemEvent);
    HostMessage(SystemEnd);
    HostMessage(PortalRequests);
    bool operator==(const HostMessage&) const;
};

}  // namespace velmora::protocol

VELMORA_JSON_EXTERN(velmora::protocol::HostMessage);

#pragma once
// The desktop as the shell pages see it: windows, popups, focus and the desktop's state. Each
// operation records one change and returns the messages that tell it, in the order they must be
// sent; nothing when the pages would see no change. It does no input or output and holds no
// lock: its owner keeps it behind one and sends what it returns after letting go.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/config/shell_config.hpp"
#include "velmora/host/appearances.hpp"
#include "velmora/host/xdg_foreign.hpp"
#include "velmora/host/windows.hpp"
#include "velmora/protocol/chrome_message.hpp"
#include "velmora/protocol/desktop_state.hpp"
#include "velmora/protocol/display.hpp"
#include "velmora/protocol/host_message.hpp"
#include "velmora/protocol/portal_request.hpp"
#include "velmora/protocol/theme.hpp"

namespace velmora::host {

using Messages = std::vector<protocol::HostMessage>;

// A popup just placed: its new id and the message that tells it.
struct PlacedPopup {
    std::string id;
    protocol::HostMessage message;
};

class Host {
public:
    // Windows.
    // A new toplevel, known but not yet told: its id ("app-1", "app-2", ... shared with popups).
    std::string app_created(protocol::Owner owner);
    // The first mapping with a size announces the window; later ones change nothing.
    Messages app_mapped(const std::string& id, Mapped mapped);
    Messages app_titled(const std::string& id, std::optional<std::string> title);
    Messages app_desktop_id(const std::string& id, std::string desktop_id);
    Messages app_transient_for(const std::string& id, std::optional<std::string> parent);
    Messages app_anchored(const std::string& id, std::optional<std::string> anchor);
    Messages app_resized(const std::string& id, double width, double height);
    Messages app_min_size(const std::string& id, double width, double height);
    Messages app_max_size(const std::string& id, double width, double height);
    Messages app_inhibits_shortcuts(const std::string& id, bool inhibits);
    Messages app_urgent(const std::string& id);
    Messages focus_requested(const std::string& id) const;
    // Whether the id names a toplevel window, announced or not.
    bool has_app(const std::string& id) const { return apps_.contains(id); }
    // The title last set for the window; none for an untitled or unknown one.
    std::optional<std::string> title_of(const std::string& id) const {
        const auto found = apps_.find(id);
        return found != apps_.end() ? found->second.title : std::nullopt;
    }
    // Counts a committed frame of a window or popup: its new frame number; none when the id
    // names neither.
    std::optional<std::uint32_t> sync_frame(const std::string& id);
    // Closes a window or popup; a closed window's dialogs pass to its own parent.
    Messages app_closed(const std::string& id);

    // Popups. The parent must be an announced window or a popup.
    std::optional<PlacedPopup> popup_placed(const std::string& parent, bool grab, double x, double y, double width,
                                            double height);
    Messages popup_moved(const std::string& id, double x, double y, double width, double height);

    // Focus.
    // Every window and popup in creation order, then the scene's focus: for a page that
    // arrives while the desktop runs.
    Messages open_apps() const;
    // What the pages have to hear about a focus that changed since they were last told.
    Messages focus_change();
    std::optional<std::string> focus_holder() const { return scene_.focus; }
    // Acts on focus_app and focus_chrome only. Gives back the id of a focus_app that names
    // no window; nothing otherwise.
    std::optional<std::string> handle_chrome_message(protocol::ChromeMessage message);

    // Desktop state.
    void describe_displays(std::vector<protocol::DisplayInfo> list) { displays = std::move(list); }
    // The displays as they are now, whether or not they changed.
    protocol::HostMessage describe_desktop() const;
    Messages set_theme(protocol::Theme theme);
    Messages set_appearance(Appearances appearances);
    Messages set_notifications(std::vector<protocol::Notification> items);
    Messages set_tray(std::vector<protocol::TrayItem> items);
    Messages describe_shell_config() const;

    // Open dialogs. The dialogs and captures are set once before any shortcut or wallpaper.
    Messages set_portal_requests(std::vector<protocol::PortalRequest> items,
                                 std::vector<protocol::Capturing> capturing);
    Messages set_global_shortcuts(std::vector<protocol::BoundShortcut> shortcuts);
    Messages set_portal_wallpaper(protocol::PortalWallpaper wallpaper);
    Messages describe_portal_requests() const;

    // What a shell hears right after its hello, before anything else.
    Messages greeting() const;

    // Written directly by their owners; the greeting tells them.
    std::vector<protocol::DisplayInfo> displays;
    std::optional<std::string> keymap;
    std::optional<config::shell_config::Extensions> extensions;
    std::optional<std::pair<config::shell_config::KeyTable, std::string>> shell_config;  // keys, options
    protocol::Theme windows_theme = protocol::Theme::Dark;
    xdg_foreign::Exports exports;

private:
    struct PortalState {
        std::vector<protocol::PortalRequest> items;
        std::vector<protocol::Capturing> capturing;
    };

    std::string next_id();
    App* find_app(const std::string& id);
    Messages announced(const App& app, bool dialog, bool client_frame) const;
    protocol::HostMessage placed(const Popup& popup) const;
    protocol::HostMessage dialogs_message() const;

    Scene scene_;
    std::unordered_map<std::string, App> apps_;
    std::unordered_map<std::string, Popup> popups_;
    std::optional<std::string> focus_told_;
    Appearances appearances_;
    std::optional<std::vector<protocol::TrayItem>> tray_;
    std::optional<std::vector<protocol::Notification>> notifications_;
    std::optional<PortalState> portal_requests_;
    std::vector<protocol::BoundShortcut> shortcuts_;
    protocol::PortalWallpaper wallpaper_;
    std::uint64_t next_number_ = 0;
    protocol::Theme theme_ = protocol::Theme::Dark;
};

}  // namespace velmora::host

#pragma once
// The portal hub: the handles every portal backend shares (Backends), the start of the portal
// thread that answers the desktop portal on the session bus (Portals::serve), and what the
// rest of the compositor reaches it by: the once-only listeners the start-up installs, the
// notices the event loop sends, display changes, the shell's answers and stops.
//
// For a portal of its own a backend adds, in thread.cpp's `served`, one interface object at
// portal_path made from these handles; methods that wait answer from a worker
// (answer_from_a_worker) and show their dialogs with queue.hpp's `ask`.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/loop/once_slot.hpp"
#include "velmora/compositor/loop/thread_channel.hpp"
#include "velmora/compositor/portals/announce.hpp"
#include "velmora/compositor/portals/background.hpp"
#include "velmora/compositor/portals/inhibit.hpp"
#include "velmora/compositor/portals/notification.hpp"
#include "velmora/compositor/portals/queue.hpp"
#include "velmora/compositor/portals/restore.hpp"
#include "velmora/compositor/portals/session.hpp"
#include "velmora/compositor/portals/shortcuts.hpp"
#include "velmora/compositor/portals/told.hpp"
#include "velmora/compositor/portals/transfers.hpp"
#include "velmora/compositor/portals/wallpaper.hpp"
#include "velmora/compositor/selections/clipboard_bridge.hpp"
#include "velmora/config/general.hpp"
#include "velmora/config/theme.hpp"
#include "velmora/guarded.hpp"
#include "velmora/protocol/desktop_state.hpp"
#include "velmora/protocol/portal_answer.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace velmora::compositor {

namespace casting {
class Casting;
}
namespace eis {
class Eis;
}

// Starts a command for the portals, which mint no token.
using Starter = std::function<void(std::vector<std::string> command)>;

namespace portals {

class Inputs;
class Remotes;
struct Shots;
struct Zone;
struct Zones;

struct Backends {
    std::shared_ptr<Queue> queue;
    std::shared_ptr<Inhibitors> inhibitors;
    // The notification store's portal side; none while no notification server runs.
    std::shared_ptr<PortalNotificationStore> notifications;
    ThreadSender<Told> told;
    // The portal thread's way back to itself from actions run elsewhere (a capture's stop);
    // weak, so that the thread still ends with the hub.
    std::weak_ptr<const ThreadSender<Told>> told_back;
    // The emulated-input handle, once the desktop takes input.
    std::shared_ptr<OnceSlot<eis::Eis>> eis = std::make_shared<OnceSlot<eis::Eis>>();
    std::shared_ptr<Remotes> remotes;
    std::shared_ptr<Guarded<Tokens>> tokens;
    std::shared_ptr<OnceSlot<portal_clipboard::ClipboardHook>> selection_hook;
    std::shared_ptr<Transfers> transfers;
    std::shared_ptr<Inputs> inputs;
    std::shared_ptr<Guarded<Zones>> zones;
    SharedRunningApps running_apps;
    std::shared_ptr<Sessions> sessions;
    // The user's configuration directory, for autostart entries.
    std::optional<std::filesystem::path> config_home;
    // The wallpaper set through the portal, with its listener.
    std::shared_ptr<Pictures> pictures;
    // The global shortcuts' bindings, choices and listener.
    std::shared_ptr<Shortcuts> shortcuts;
    // The screenshot callables; none while the portal service does not run.
    std::shared_ptr<const Shots> shots;
    // Where casts are asked; none while the portal service does not run.
    std::shared_ptr<const casting::Casting> casting;

    // One Selection into the event loop; "the desktop has no clipboard yet" before attach.
    Result<Unit, dbus::Error> select(portal_clipboard::Selection selection) const;
};

// One Selection through the hook; "the desktop has no clipboard yet" while it is empty.
Result<Unit, dbus::Error> select_through(const OnceSlot<portal_clipboard::ClipboardHook>& hook,
                                         portal_clipboard::Selection selection);

// The variable's value when set, not empty and absolute; else home joined with the fallback.
std::optional<std::filesystem::path> xdg_home(const std::optional<std::string>& value,
                                              const std::optional<std::string>& home, const std::string& fallback);

}  // namespace portals

// What the start-up hands the portal service.
struct PortalStart {
    config::ThemeConfig theme;  // its mode is the colour scheme at start
    config::LockdownConfig lockdown;
    std::string apps_display;                        // where this desktop's clients connect
    std::optional<std::string> own_wayland_display;  // the compositor's own WAYLAND_DISPLAY
    std::shared_ptr<portals::PortalNotificationStore> notifications;
    Starter start;
    std::optional<std::filesystem::path> cast_grants;
    // Environment lookups (XDG_STATE_HOME, HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_DATA_DIRS); a
    // value that is not UTF-8 is none.
    std::function<std::optional<std::string>(const std::string&)> environment;
    // The bus to answer on: none for the session bus.
    std::optional<std::string> bus_address;
    // udev's records of the devices, where USB devices' names are looked up.
    std::filesystem::path udev_data = "/run/udev/data";
    // Where the accounts service is asked for the user: none for the system bus.
    std::optional<std::string> system_bus_address;
    // Where desk and window shots are asked; without it every shot fails as with no engine.
    std::shared_ptr<const casting::Casting> casting;
    // The slot `attach` fills with the EIS handle; a test may fill it itself.
    std::shared_ptr<OnceSlot<eis::Eis>> eis = std::make_shared<OnceSlot<eis::Eis>>();
};

class Portals {
public:
    using Publisher = std::function<void(std::vector<protocol::PortalRequest>, std::vector<protocol::Capturing>)>;
    using Agreed = std::function<bool()>;
    using ParentApp = std::function<std::optional<std::string>(const std::string&)>;
    using HoldIdle = std::function<void(bool)>;
    using Shortcuts = std::function<void(std::vector<protocol::BoundShortcut>)>;
    using Wallpaper = std::function<void(protocol::PortalWallpaper)>;

    // A hub whose portal thread never starts: notices go nowhere.
    Portals(std::string apps_display, std::optional<std::filesystem::path> cast_grants, Starter start);
    // Builds the shared handles and starts the portal thread, which passes the notices on until
    // every sender is gone; what it serves stays on the bus for the rest of the process.
    static Portals serve(PortalStart start);

    void listen(Publisher publish, Agreed agreed, ParentApp parent_app);
    void hold_idle_through(HoldIdle hold);
    void listen_for_shortcuts(Shortcuts shortcuts);
    // Called at once with the wallpaper chosen now, then at every change.
    void show_wallpaper(Wallpaper wallpaper);
    // A notice for the portal thread; dropped without a word once it is gone.
    void tell(Told notice) const;
    // The screens' input-capture zones: a change numbers them anew and tells the portal thread.
    void displays(std::vector<portals::Zone> zones) const;
    // The EIS handle and the event loop's clipboard hook, once, when the desktop takes input: a
    // second attach (or an EIS handle already there) breaks "the portals are attached to one desktop".
    void attach(eis::Eis eis, portal_clipboard::ClipboardHook hook);
    Result<Unit, std::string> select(portal_clipboard::Selection selection) const;

    using Refusal = portals::Refusal;
    // The shell's answer: the refusal when it was dropped.
    std::optional<Refusal> answer(std::uint32_t id, protocol::PortalAnswer answer) const;
    // Ends the running capture of this id; false when none runs.
    bool stop(std::uint32_t id) const;
    // A bound global shortcut went down or up: its sessions are signalled.
    void shortcut(std::uint32_t id, bool pressed) const;

    const portals::Backends& backends() const;

private:
    struct State;
    explicit Portals(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace velmora::compositor

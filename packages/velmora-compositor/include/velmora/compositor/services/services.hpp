#pragma once
// The portal backend as start-up hands it its callbacks. Its bus thread is not here yet: it
// holds what it is given, keeps one listener per role and states its current value to it
// once, as the real one does. The notification server and the tray have folders of their own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/notifications/notification_server.hpp"
#include "velmora/compositor/selections/clipboard_bridge.hpp"
#include "velmora/compositor/tray/tray.hpp"
#include "velmora/compositor/services/told.hpp"
#include "velmora/protocol/chrome_message.hpp"
#include "velmora/protocol/desktop_state.hpp"
#include "velmora/protocol/portal_answer.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace velmora::compositor {

// The compositor's state directory: velmora under XDG_STATE_HOME, else under .local/state in
// HOME, each only when it is an absolute path.
std::optional<std::filesystem::path> state_directory(
    const std::function<std::optional<std::string>(const std::string&)>& read);

// Starts a command for the portals, which mint no token.
using Starter = std::function<void(std::vector<std::string> command)>;

class Portals {
public:
    using Publisher = std::function<void(std::vector<protocol::PortalRequest>, std::vector<protocol::Capturing>)>;
    using Agreed = std::function<bool()>;
    using ParentApp = std::function<std::optional<std::string>(const std::string&)>;
    using HoldIdle = std::function<void(bool)>;
    using Shortcuts = std::function<void(std::vector<protocol::BoundShortcut>)>;
    using Wallpaper = std::function<void(protocol::PortalWallpaper)>;

    Portals(std::string apps_display, std::optional<std::filesystem::path> cast_grants, Starter start);

    void listen(Publisher publish, Agreed agreed, ParentApp parent_app);
    void hold_idle_through(HoldIdle hold);
    void listen_for_shortcuts(Shortcuts shortcuts);
    // Called at once with the wallpaper chosen now, then at every change.
    void show_wallpaper(Wallpaper wallpaper);
    // A notice for the portal thread.
    void tell(Told notice) const;
    // The screens' rectangles, which input-capture zones follow; stored when they changed.
    void displays(std::vector<DisplayRect> rects) const;
    // The event loop's clipboard hook, attached once.
    void attach(portal_clipboard::ClipboardHook hook);
    // One Selection into the event loop; "the desktop has no clipboard yet" before the hook.
    Result<Unit, std::string> select(portal_clipboard::Selection selection) const;

    // Why the shell's answer to a dialog was dropped.
    enum class Refusal { NoSuchRequest, DoesNotFit };
    // The answer goes to the open dialog of this id when it fits it; the open dialogs and
    // captures are published again either way. The refusal when it was dropped.
    std::optional<Refusal> answer(std::uint32_t id, protocol::PortalAnswer answer) const;
    // Ends the running capture of this id; false when none runs.
    bool stop(std::uint32_t id) const;
    // A bound global shortcut went down or up: its sessions are signalled.
    void shortcut(std::uint32_t id, bool pressed) const;

private:
    // The open dialogs and running captures, to the queue's listener.
    void publish_the_queue() const;

    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velmora::compositor

/*
 * Builds the std::function callbacks that services use to reach the chrome hub. Most take a value,
 * pass it to a Model setter under the host lock, and send the setter's result to the chromes
 * through the hub. Others read from the model, swap the shared file index, or send client
 * requests. The rest are small startup helpers: environment reads, fixed paths, spawning a
 * notification's command, and installing the EIS into the hub exactly once.
 */
#include "velmora/compositor/services/service_callbacks.hpp"

#include <cstdlib>
#include <utility>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/eis/eis.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/services/notification_icons.hpp"
#include "velmora/compositor/startup/spawning.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor {

namespace {

// Sending happens after the lock is let go, so a slow writer never holds up the model.
template <class... Values, class Setter>
std::function<void(Values...)> telling(std::shared_ptr<ChromeHub> hub, Setter setter) {
    // Values are given explicitly by each caller and moved into the setter, so each setter's
    // result must be something hub->tell accepts.
    return [hub = std::move(hub), setter](Values... values) {
        hub->tell(hub->host.with([&](Model& model) { return (model.*setter)(std::move(values)...); }));
    };
}

}  // namespace

std::function<void(std::vector<protocol::TrayItem>)> tell_the_chromes_the_tray(std::shared_ptr<ChromeHub> hub) {
    return telling<std::vector<protocol::TrayItem>>(std::move(hub), &Model::set_tray);
}

std::function<void(std::vector<protocol::Notification>)> tell_the_chromes_the_notifications(
    std::shared_ptr<ChromeHub> hub) {
    // The icon budget is applied to the caller's list before telling takes the lock.
    auto tell = telling<std::vector<protocol::Notification>>(std::move(hub), &Model::set_notifications);
    return [tell = std::move(tell)](std::vector<protocol::Notification> list) {
        within_icon_budget(list);
        tell(std::move(list));
    };
}

std::function<void(std::vector<protocol::PortalRequest>, std::vector<protocol::Capturing>)>
tell_the_chromes_the_dialogs(std::shared_ptr<ChromeHub> hub) {
    // Portal requests and capturing lists reach set_portal_requests together, in one locked call.
    return telling<std::vector<protocol::PortalRequest>, std::vector<protocol::Capturing>>(std::move(hub),
                                                                                           &Model::set_portal_requests);
}

std::function<void(std::vector<protocol::BoundShortcut>)> tell_the_chromes_the_shortcuts(
    std::shared_ptr<ChromeHub> hub) {
    return telling<std::vector<protocol::BoundShortcut>>(std::move(hub), &Model::set_global_shortcuts);
}

std::function<void(protocol::PortalWallpaper)> tell_the_chromes_the_wallpaper(std::shared_ptr<ChromeHub> hub) {
    return telling<protocol::PortalWallpaper>(std::move(hub), &Model::set_portal_wallpaper);
}

std::function<void(std::shared_ptr<const Offered>)> tell_the_chromes_the_files(std::shared_ptr<ChromeHub> hub) {
    return [hub = std::move(hub)](std::shared_ptr<const Offered> offered) {
        // The one it replaces is let go after the lock, so a search never waits on its freeing.
        auto before = hub->file_index.with(
            [&offered](std::shared_ptr<const Offered>& slot) { return std::exchange(slot, std::move(offered)); });
    };
}

std::function<bool()> whether_a_shell_agreed(std::shared_ptr<ChromeHub> hub) {
    return [hub = std::move(hub)] { return hub->any_agreed(); };
}

std::function<std::optional<std::string>(const std::string&)> find_the_parent_window_app(
    std::shared_ptr<ChromeHub> hub) {
    return [hub = std::move(hub)](const std::string& parent_window) -> std::optional<std::string> {
        return hub->host.with([&](const Model& model) { return model.exports.parent_window_app(parent_window); });
    };
}

std::function<void(bool)> hold_the_desktop_awake(std::shared_ptr<ChromeHub> hub) {
    // The idle hold goes out as a client request rather than a change to the model.
    return [hub = std::move(hub)](bool held) { hub->send_request(client_request::IdleHold{held}); };
}

std::function<void(std::vector<std::string>, std::string)> launch_for_the_notifications(std::string wayland_display,
                                                                                        bool scope, int priority,
                                                                                        LaunchesHandle launches) {
    return [wayland_display = std::move(wayland_display), scope, priority, launches = std::move(launches)](
               std::vector<std::string> command, std::string token) {
        // Each launch passes its own activation token along with the settings captured when this
        // callback was built.
        spawn_client(command, wayland_display, scope, priority, std::move(token), launches);
    };
}

// An unset variable and a value that is not valid UTF-8 both read as absent.
std::optional<std::string> read_the_environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || !utf8::valid(value)) return std::nullopt;
    return std::string(value);
}

std::filesystem::path locate_the_cast_grants(const std::filesystem::path& state_directory) {
    return state_directory / "screen-cast-grants.v2.json";
}

std::filesystem::path the_default_pam_folder() { return "/etc/pam.d"; }

// fill returning false means the slot was already filled, so a second call ends in
// invariant_broken.
void put_the_eis_into_the_hub(ChromeHub& hub, eis::Eis eis) {
    // The slot drops a value it refuses, so it is handed a copy.
    if (!hub.eis.fill(std::make_shared<eis::Eis>(eis))) refuse_a_second_eis(std::move(eis));
}

// The argument is taken only to be discarded.
void refuse_a_second_eis(eis::Eis) { invariant_broken("EIS is served once, at startup"); }

}  // namespace velmora::compositor

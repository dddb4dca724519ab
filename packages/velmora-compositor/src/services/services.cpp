#include "velmora/compositor/services/services.hpp"

#include <mutex>
#include <string_view>
#include <utility>
#include <variant>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* target = "velmora_compositor::services";

bool absolute(const std::optional<std::string>& path) { return path && path->starts_with('/'); }

// One listener per role, installed once.
template <class Listener>
void install(std::optional<Listener>& slot, Listener listener, const char* once) {
    check(!slot.has_value(), once);
    slot.emplace(std::move(listener));
}

}  // namespace

std::optional<std::filesystem::path> state_directory(
    const std::function<std::optional<std::string>(const std::string&)>& read) {
    if (auto state = read("XDG_STATE_HOME"); absolute(state)) return std::filesystem::path(*state) / "velmora";
    if (auto home = read("HOME"); absolute(home)) return std::filesystem::path(*home) / ".local/state/velmora";
    return std::nullopt;
}

struct NotificationServer::State {
    std::mutex lock;
    std::vector<std::filesystem::path> data_dirs;
    std::optional<std::string> icon_theme;
    Launcher launch;
    std::vector<protocol::Notification> shown;
    std::optional<Listener> listener;
};

NotificationServer::NotificationServer(std::vector<std::filesystem::path> data_dirs,
                                       std::optional<std::string> icon_theme, Launcher launch)
    : state_(std::make_shared<State>()) {
    state_->data_dirs = std::move(data_dirs);
    state_->icon_theme = std::move(icon_theme);
    state_->launch = std::move(launch);
}

void NotificationServer::listen(Listener listener) {
    std::vector<protocol::Notification> shown;
    {
        std::lock_guard hold(state_->lock);
        install(state_->listener, std::move(listener), "the notifications have one listener");
        shown = state_->shown;
    }
    (*state_->listener)(std::move(shown));
}

// Until the notification thread runs, what is posted to it goes nowhere.
void NotificationServer::dismiss(std::vector<std::uint32_t>) const {
    log::debug(target, "no notification server runs; a dismissal is dropped");
}
void NotificationServer::invoke(std::uint32_t, std::string, std::string) const {
    log::debug(target, "no notification server runs; an action is dropped");
}
void NotificationServer::reply(std::uint32_t, std::string) const {
    log::debug(target, "no notification server runs; a reply is dropped");
}

struct TrayHost::State {
    std::vector<std::filesystem::path> data_dirs;
    std::optional<std::string> icon_theme;
    Listener listener;
};

TrayHost::TrayHost(std::vector<std::filesystem::path> data_dirs, std::optional<std::string> icon_theme,
                   Listener listener)
    : state_(std::make_shared<State>(State{std::move(data_dirs), std::move(icon_theme), std::move(listener)})) {}

void TrayHost::activate(std::string, protocol::TrayAction) const {
    log::debug(target, "no tray host runs; an activation is dropped");
}

}  // namespace velmora::compositor

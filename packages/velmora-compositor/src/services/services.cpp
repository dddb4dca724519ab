#include "velmora/compositor/services/services.hpp"

#include <mutex>
#include <string_view>
#include <utility>
#include <variant>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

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

struct Portals::State {
    std::mutex lock;
    std::string apps_display;
    std::optional<std::filesystem::path> cast_grants;
    Starter start;
    protocol::PortalWallpaper wallpaper;
    std::optional<Publisher> publish;
    std::optional<Agreed> agreed;
    std::optional<ParentApp> parent_app;
    std::optional<HoldIdle> hold;
    std::optional<Shortcuts> shortcuts;
    std::optional<Wallpaper> show_wallpaper;
    std::vector<DisplayRect> displays;
    std::optional<portal_clipboard::ClipboardHook> clipboard;
};

Portals::Portals(std::string apps_display, std::optional<std::filesystem::path> cast_grants, Starter start)
    : state_(std::make_shared<State>()) {
    state_->apps_display = std::move(apps_display);
    state_->cast_grants = std::move(cast_grants);
    state_->start = std::move(start);
}

void Portals::listen(Publisher publish, Agreed agreed, ParentApp parent_app) {
    std::lock_guard hold(state_->lock);
    install(state_->publish, std::move(publish), "the portal queue has one listener");
    state_->agreed.emplace(std::move(agreed));
    state_->parent_app.emplace(std::move(parent_app));
}

void Portals::hold_idle_through(HoldIdle hold_idle) {
    std::lock_guard hold(state_->lock);
    install(state_->hold, std::move(hold_idle), "idle inhibitors have one listener");
}

void Portals::listen_for_shortcuts(Shortcuts shortcuts) {
    std::lock_guard hold(state_->lock);
    install(state_->shortcuts, std::move(shortcuts), "the global shortcuts have one listener");
}

void Portals::show_wallpaper(Wallpaper wallpaper) {
    protocol::PortalWallpaper now;
    {
        std::lock_guard hold(state_->lock);
        install(state_->show_wallpaper, std::move(wallpaper), "the wallpaper has one listener");
        now = state_->wallpaper;
    }
    (*state_->show_wallpaper)(std::move(now));
}

std::string_view told_name(const Told& notice) {
    if (std::holds_alternative<told::RunningAppsChanged>(notice)) return "running apps changed";
    if (const auto* saver = std::get_if<told::ScreenSaver>(&notice))
        return saver->active ? "screen saver active" : "screen saver inactive";
    return std::get<told::ColourScheme>(notice).theme == protocol::Theme::Dark ? "colour scheme dark"
                                                                              : "colour scheme light";
}

// No portal thread listens yet: the notice is only noted.
void Portals::tell(Told notice) const {
    log::debug("velmora_compositor::portals", "the portal thread is told", {log::Field::plain("told", told_name(notice))});
}

void Portals::displays(std::vector<DisplayRect> rects) const {
    std::lock_guard hold(state_->lock);
    if (state_->displays == rects) return;
    state_->displays = std::move(rects);
    log::debug("velmora_compositor::portals", "input-capture zones follow the screens",
               {log::Field::plain("displays", state_->displays.size())});
}

// No dialog opens and no capture runs until the portal backend does.
void Portals::publish_the_queue() const {
    std::optional<Publisher> publish;
    {
        std::lock_guard hold(state_->lock);
        publish = state_->publish;
    }
    if (publish) (*publish)({}, {});
}

std::optional<Portals::Refusal> Portals::answer(std::uint32_t, protocol::PortalAnswer) const {
    publish_the_queue();
    return Refusal::NoSuchRequest;
}

bool Portals::stop(std::uint32_t) const {
    publish_the_queue();
    return false;
}

void Portals::shortcut(std::uint32_t, bool) const {}

void Portals::attach(portal_clipboard::ClipboardHook hook) {
    std::lock_guard hold(state_->lock);
    install(state_->clipboard, std::move(hook), "the clipboard has one hook");
}

Result<Unit, std::string> Portals::select(portal_clipboard::Selection selection) const {
    std::optional<portal_clipboard::ClipboardHook> hook;
    {
        std::lock_guard hold(state_->lock);
        hook = state_->clipboard;
    }
    if (!hook) return fail(std::string("the desktop has no clipboard yet"));
    return (*hook)(std::move(selection));
}

}  // namespace velmora::compositor

// Toplevel windows: ids, the values recorded before and after the announcement, closing.
#include <algorithm>

#include "velmora/host/host.hpp"
#include "velmora/invariant.hpp"

namespace velmora::host {

namespace {

using protocol::HostMessage;

// Records a changed value; the message goes out only once the window has been announced.
// Values compare with ==, so a NaN is a change every time.
template <class T, class Build>
Messages record(App* app, T App::*field, T value, Build build) {
    if (app == nullptr || app->*field == value) return {};
    app->*field = std::move(value);
    if (!app->announced()) return {};
    return {build(*app)};
}

}  // namespace

std::string Host::next_id() {
    ++next_number_;
    return "app-" + std::to_string(next_number_);
}

App* Host::find_app(const std::string& id) {
    const auto found = apps_.find(id);
    return found == apps_.end() ? nullptr : &found->second;
}

std::string Host::app_created(protocol::Owner owner) {
    auto id = next_id();
    apps_.emplace(id, App{.id = id, .owner = std::move(owner), .order = next_number_});
    return id;
}

Messages Host::app_mapped(const std::string& id, Mapped mapped) {
    App* app = find_app(id);
    if (app == nullptr || app->announced()) return {};
    app->size = mapped.size;
    app->mapped = mapped;
    return announced(*app, mapped.dialog, mapped.client_frame);
}

Messages Host::announced(const App& app, bool dialog, bool client_frame) const {
    check(app.size.has_value(), "a mapped window has a size");
    // A window fixed in one dimension is a dialog too.
    const bool fixed = app.min_size[0] > 0 && app.min_size[1] > 0 &&
                       (app.min_size[0] == app.max_size[0] || app.min_size[1] == app.max_size[1]);
    Messages out;
    out.emplace_back(HostMessage::AppAppeared{
        .app_id = app.id,
        .title = app.title,
        .desktop_id = app.desktop_id,
        .size = *app.size,
        .dialog = dialog || fixed,
        .client_frame = client_frame,
        .owner = app.owner,
        .frame = {app.frames},
    });
    if (app.min_size != Pair{0, 0}) out.emplace_back(HostMessage::AppMinSize{app.id, app.min_size});
    if (app.max_size != Pair{0, 0}) out.emplace_back(HostMessage::AppMaxSize{app.id, app.max_size});
    if (app.transient_for) out.emplace_back(HostMessage::AppTransientFor{app.id, app.transient_for});
    if (app.urgent) out.emplace_back(HostMessage::AppUrgent{app.id, true});
    if (app.inhibits_shortcuts) out.emplace_back(HostMessage::AppInhibitsShortcuts{app.id, true});
    if (app.anchor) out.emplace_back(HostMessage::AppAnchored{app.id, app.anchor});
    return out;
}

Messages Host::app_titled(const std::string& id, std::optional<std::string> title) {
    return record(find_app(id), &App::title, std::move(title), [](const App& app) {
        return HostMessage::AppTitled{app.id, app.title};
    });
}

Messages Host::app_desktop_id(const std::string& id, std::string desktop_id) {
    return record(find_app(id), &App::desktop_id, std::optional(std::move(desktop_id)), [](const App& app) {
        return HostMessage::AppDesktopId{app.id, *app.desktop_id};
    });
}

Messages Host::app_transient_for(const std::string& id, std::optional<std::string> parent) {
    return record(find_app(id), &App::transient_for, std::move(parent), [](const App& app) {
        return HostMessage::AppTransientFor{app.id, app.transient_for};
    });
}

Messages Host::app_anchored(const std::string& id, std::optional<std::string> anchor) {
    return record(find_app(id), &App::anchor, std::move(anchor), [](const App& app) {
        return HostMessage::AppAnchored{app.id, app.anchor};
    });
}

Messages Host::app_resized(const std::string& id, double width, double height) {
    return record(find_app(id), &App::size, std::optional(Pair{width, height}), [](const App& app) {
        return HostMessage::AppResized{app.id, *app.size};
    });
}

Messages Host::app_min_size(const std::string& id, double width, double height) {
    return record(find_app(id), &App::min_size, Pair{width, height}, [](const App& app) {
        return HostMessage::AppMinSize{app.id, app.min_size};
    });
}

Messages Host::app_max_size(const std::string& id, double width, double height) {
    return record(find_app(id), &App::max_size, Pair{width, height}, [](const App& app) {
        return HostMessage::AppMaxSize{app.id, app.max_size};
    });
}

Messages Host::app_inhibits_shortcuts(const std::string& id, bool inhibits) {
    return record(find_app(id), &App::inhibits_shortcuts, inhibits, [](const App& app) {
        return HostMessage::AppInhibitsShortcuts{app.id, app.inhibits_shortcuts};
    });
}

Messages Host::app_urgent(const std::string& id) {
    // The focused window already has the person's attention.
    if (scene_.focus == id) return {};
    App* app = find_app(id);
    if (app == nullptr || app->urgent) return {};
    app->urgent = true;
    if (!app->announced()) return {};
    return {HostMessage::AppUrgent{id, true}};
}

Messages Host::focus_requested(const std::string& id) const {
    // Whether it gets the focus is the shell's to decide; nothing is recorded.
    const auto found = apps_.find(id);
    if (found == apps_.end() || !found->second.announced()) return {};
    return {HostMessage::FocusRequested{id}};
}

std::optional<std::uint32_t> Host::sync_frame(const std::string& id) {
    if (App* app = find_app(id)) return ++app->frames;
    if (const auto popup = popups_.find(id); popup != popups_.end()) return ++popup->second.frames;
    return std::nullopt;
}

Messages Host::app_closed(const std::string& id) {
    if (popups_.erase(id) > 0) return {HostMessage::AppClosed{id}};
    const auto found = apps_.find(id);
    if (found == apps_.end()) return {};
    const App closed = std::move(found->second);
    apps_.erase(found);
    // The caller runs focus_change next, which tells the pages.
    if (scene_.focus == id) scene_.focus.reset();
    exports.app_closed(id);

    std::vector<App*> children;
    for (auto& [_, app] : apps_) {
        if (app.transient_for == id) children.push_back(&app);
    }
    std::sort(children.begin(), children.end(), [](const App* a, const App* b) { return a->order < b->order; });

    Messages out;
    if (closed.announced()) out.emplace_back(HostMessage::AppClosed{id});
    // A dialog passes to its grandparent.
    for (App* child : children) {
        child->transient_for = closed.transient_for;
        if (child->announced()) out.emplace_back(HostMessage::AppTransientFor{child->id, child->transient_for});
    }
    return out;
}

}  // namespace velmora::host

// Windows that take the desktop's shortcuts for themselves: the pages hear which, so that
// they leave their own shortcuts alone there. Inhibitors on popups or surfaces that are no
// toplevel window are told nothing.
#include <algorithm>

#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/log.hpp"
#include "velmora/wayland/surface.hpp"
#include "velmora/wayland/xdg_shell.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* target = "velmora_compositor::shortcuts_inhibit";

}  // namespace

void VelmoraCompositor::tell_whether_it_inhibits(wl_resource* surface, bool inhibits) {
    if (windows == nullptr) return;
    const auto& toplevels = windows->toplevels();
    const auto window = std::find_if(toplevels.begin(), toplevels.end(), [&](const auto& entry) {
        return entry.second->surface().resource() == surface;
    });
    if (window == toplevels.end()) return;
    const std::string id = window->first;
    Messages told = hub->host.with([&](Model& model) { return model.app_inhibits_shortcuts(id, inhibits); });
    if (told.empty()) return;
    log::debug(target, "keyboard shortcuts inhibitor -> app_inhibits_shortcuts",
               {log::Field::text("app_id", id), log::Field::plain("inhibits", inhibits)});
    hub->tell(std::move(told));
}

}  // namespace velmora::compositor

// Taking up a new desktop: outputs whose screen keeps its name are restated in place (same
// global, same name), the others are advertised anew, and the outputs no screen keeps are
// withdrawn; then the engine, the windows, the shells and the portals follow.
#include <cstring>
#include <optional>
#include <utility>

#include "velmora/compositor/casting/compositor_casts.hpp"
#include "velmora/compositor/engine/engine_session.hpp"
#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/lock/blanking.hpp"
#include "velmora/compositor/outputs/outputs.hpp"
#include "velmora/compositor/outputs/pnp_ids.hpp"
#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/portals/told.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/wayland/surface.hpp"
#include "velmora/wayland/xdg_shell.hpp"

namespace velmora::compositor {

namespace {

// The engine's record of one connector: enabled, where it starts, turned or not, its scale
// and its rectangle in the laid-out desktop.
ConnectorState engine_state(const ConnectorSetting& setting) {
    ConnectorState state{.id = setting.id, .value = {}, .scale = setting.scale, .rect = std::nullopt,
                         .first_flag = setting.enabled, .second_flag = setting.transform != 0};
    std::memcpy(state.value.data(), &setting.position.x, 4);
    std::memcpy(state.value.data() + 4, &setting.position.y, 4);
    if (setting.mode)
        state.rect = ConnectorState::Rect{setting.mode->position.x, setting.mode->position.y, setting.mode->size.width,
                                          setting.mode->size.height};
    return state;
}

}  // namespace

void VelmoraCompositor::adopt_the_desktop(Screens next) {
    if (next == *screens) return;
    // For each new screen, the output in force it takes over; none for a new one.
    std::vector<std::optional<std::size_t>> slots;
    std::vector<bool> kept(screens->advertised.size(), false);
    for (const Advertised& screen : next.advertised) {
        std::optional<std::size_t> slot;
        for (std::size_t j = 0; j < screens->advertised.size(); ++j) {
            if (screens->advertised[j].name == screen.name) {
                slot = j;
                break;
            }
        }
        if (slot) kept[*slot] = true;
        slots.push_back(slot);
    }
    std::size_t retired = 0;
    for (bool k : kept) retired += k ? 0 : 1;
    log::info("velmora_compositor", "taking up a reloaded desktop",
              {log::Field::plain("displays", next.advertised.size()), log::Field::plain("retired", retired)});

    check(outputs.size() == screens->advertised.size(), "every screen in force has its output");
    std::vector<std::optional<LiveOutput>> in_force;
    for (LiveOutput& live : outputs) in_force.emplace_back(std::move(live));
    outputs.clear();
    std::vector<LiveOutput> now;
    for (std::size_t i = 0; i < next.advertised.size(); ++i) {
        const Advertised& screen = next.advertised[i];
        if (!slots[i]) {
            now.push_back(outputs::advertise_output(display, screen));
            continue;
        }
        std::optional<LiveOutput>& taken = in_force[*slots[i]];
        check(taken.has_value(), "no two displays share one output");
        outputs::restate_output(*taken, screen);
        now.push_back(std::move(*taken));
        taken.reset();
    }
    // What no slot took is withdrawn here: its global goes with it.
    for (std::size_t j = 0; j < kept.size(); ++j) {
        if (kept[j]) continue;
        check(in_force[j].has_value(), "a retired output is one no slot kept");
        in_force[j].reset();
    }
    outputs = std::move(now);
    *screens = std::move(next);

    state_the_connectors();
    if (wayland::Toplevel* chrome = windows != nullptr ? windows->chrome_toplevel() : nullptr) {
        for (LiveOutput& live : outputs) live.output.enter(chrome->surface().resource());
        chrome->pending().size = {screens->size.width, screens->size.height};
        // Before its first commit the size goes out with the initial configure.
        if (chrome->initial_configure_sent()) chrome->send_configure();
    }
    enter_the_displays_each_window_is_on();
    configure_the_toplevels();
    tell_the_displays();
    tell_the_portals_the_displays();
    cast_screens_changed(*this);
}

bool VelmoraCompositor::screens_are_dark() const { return blanking && blanking->dark(); }

void VelmoraCompositor::state_the_connectors() {
    const bool dark = screens_are_dark();
    if (hub) hub->portals->tell(told::Screensaver{dark || hub->the_desk_is_locked()});
    if (!frames || !frames->engine) return;
    std::vector<ConnectorState> states;
    if (!dark) {
        for (const ConnectorSetting& setting : screens->connectors) states.push_back(engine_state(setting));
        frames->engine->configure_displays(states);
        return;
    }
    if (frames->engine_displays.empty()) return;
    // Every display goes dark while the desktop keeps its layout.
    for (const Display& reported : frames->engine_displays) {
        ConnectorSetting dark{.id = reported.id, .position = {}, .scale = 1.0, .mode = std::nullopt, .enabled = false,
                              .transform = 0};
        std::memcpy(&dark.position.x, reported.placement.data(), 4);
        std::memcpy(&dark.position.y, reported.placement.data() + 4, 4);
        for (const ConnectorSetting& laid_out : screens->connectors) {
            if (laid_out.id != reported.id) continue;
            dark.scale = laid_out.scale;
            dark.transform = laid_out.transform;
            break;
        }
        states.push_back(engine_state(dark));
    }
    frames->engine->configure_displays(states);
}

void VelmoraCompositor::replug_the_engine_displays() {
    if (!frames) return;
    auto replugged =
        Screens::replugged_into(screens->connectors.size(), frames->engine_displays, config.config().output, *vendors);
    if (!replugged) {
        log::warn("velmora_compositor::engine_pump",
                  "the profile these monitors matched cannot be applied to them; keeping the desktop that is up",
                  {log::Field::plain("err", replugged.error())});
        if (screens_are_dark()) state_the_connectors();
        return;
    }
    if (!*replugged) {
        if (screens_are_dark()) state_the_connectors();
        return;
    }
    adopt_the_desktop(std::move(**replugged));
}

}  // namespace velmora::compositor

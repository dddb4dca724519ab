/*
 * Takes a reloaded config into the running compositor. adopt_a_reloaded_config copies the config
 * as it stood, applies the reload and, on success, reduces the two configs to a Restatement of
 * what differs. It adopts any new screens first, then adopt_the_rest_of_the_config takes each
 * changed part in a fixed order to the seat, the hub's host model, the portals, the idle clock,
 * the file index or the lock. Messages for the shells are built inside hub->host.with, so each
 * comes from the model as just changed, and are then sent with tell. A reload that fails to apply
 * keeps the last config; a part that fails to adopt is logged and left as it was.
 */
#include "velmora/compositor/startup/config_adoption.hpp"

#include <string>
#include <utility>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/engine/engine_pump.hpp"
#include "velmora/compositor/file_indexing/file_indexing.hpp"
#include "velmora/compositor/lock/blanking.hpp"
#include "velmora/compositor/lock/locking.hpp"
#include "velmora/compositor/lock/pam.hpp"
#include "velmora/compositor/notifications/notification_server.hpp"
#include "velmora/compositor/outputs/pnp_ids.hpp"
#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/portals/told.hpp"
#include "velmora/compositor/seat/keymap_text.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/tray/tray.hpp"
#include "velmora/config/shell_config.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* config_adoption_target = "velmora_compositor::config_adoption";

// The screens the reloaded `output` section asks for, or none when the desktop stays.
std::optional<Screens> reloaded_screens(const VelmoraCompositor& state, const config::Config& after) {
    // A desktop the section describes outright wins over anything worked out from the monitors.
    if (auto desktop = after.output.desktop()) return Screens::described(*desktop);
    // With engine displays present, the profile is fitted to the connected monitors, given the
    // current connector count; if it cannot be fitted, the running desktop stays.
    if (state.frames && !state.frames->engine_displays.empty()) {
        auto replugged = Screens::replugged_into(state.screens->connectors.size(), state.frames->engine_displays,
                                                 after.output, *state.vendors);
        if (replugged) return std::move(replugged).value();
        log::warn("velmora_compositor",
                  "keeping the desktop that is up; the reloaded profile does not describe one these monitors can make",
                  {log::Field::plain("err", replugged.error())});
        return std::nullopt;
    }
    // Without engine displays, a desktop that already follows the window is left alone; otherwise
    // one following the window at 1280 by 800 is made.
    if (state.screens->follows_window) return std::nullopt;
    return Screens::following_the_window(1280, 800, 1);
}

void retype_the_desktop(VelmoraCompositor& state, const config::KeyboardConfig& keyboard) {
    // The keymap is rendered to text first; if the config names no keymap xkb can build, nothing
    // below runs and the old keymap stays.
    auto text = keymap_text(keyboard);
    if (!text) {
        log::warn(config_adoption_target, "keeping the keymap the desktop is typing on",
                  {log::Field::plain("why", text.error().message())});
        return;
    }
    log::info(config_adoption_target, "the desktop types on the keyboard the config now names",
              {log::Field::text("layout", keyboard.xkb_layout), log::Field::text("variant", keyboard.xkb_variant)});
    // The seat reads the text back, keeps the held keys down and sends every client keyboard
    // the new keymap.
    check(state.seat != nullptr, "the seat was given a keyboard at startup");
    // Text that keymap_text has just produced is expected to load, so a refusal here is treated as
    // a broken invariant rather than a config error.
    if (!state.seat->set_keymap(text.value())) invariant_broken("xkb reads back the keymap text it has just written");
    // The model keeps the text, and the Keymap message is made from that stored copy inside the
    // same with call, so the shells are told exactly what the model holds.
    auto message = state.hub->host.with([&text](Model& model) {
        model.keymap = std::move(text).value();
        return protocol::host::Keymap{*model.keymap};
    });
    state.hub->tell(std::move(message));
}

void rebind_the_keys(VelmoraCompositor& state) {
    // The whole current config is read, not only the keyboard, because the shell options are built
    // from all of it.
    const config::Config& config = state.config.config();
    auto keys = config::shell_config::keys(config.input.keyboard);
    if (!keys) {
        log::warn(config_adoption_target, "keeping the keys the shells were last told",
                  {log::Field::plain("why", keys.error().message())});
        return;
    }
    std::string options = config::shell_config::options(config);
    auto messages = state.hub->host.with([&](Model& model) {
        // emplace replaces whatever shell config the model held, so describe_shell_config reports
        // only the new keys and options.
        model.shell_config.emplace(std::move(keys).value(), std::move(options));
        return model.describe_shell_config();
    });
    check(!messages.empty(), "a host that has just been given keys has them to state");
    state.hub->tell(std::move(messages));
}

void reset_the_idle_clock(VelmoraCompositor& state, const config::IdleConfig& idle) {
    // A desktop without blanking has no idle clock to reset, so idle changes are dropped.
    if (!state.blanking) return;
    state.blanking->reset(idle);
    // The clock is armed again after reset so the new timeouts count from now; if arming fails,
    // automatic blanking and locking stay off until restart.
    if (auto armed = arm_the_idle_clock(state); !armed) {
        log::error(config_adoption_target,
                   "no clock for the reloaded idle timeouts, so this desktop will not blank or lock on its own until it "
                   "is restarted",
                   {log::Field::plain("why", armed.error().message())});
    }
}

void omit_from_the_index(VelmoraCompositor& state, const config::Omit& omit) {
    if (!state.file_index) {
        log::debug(config_adoption_target, "no home is indexed, so `files.omit` has nothing to change");
    } else if (!state.file_index->send(Heard{Heard::Omit{std::make_shared<const config::Omit>(omit)}})) {
        log::warn(config_adoption_target, "the file index is no longer kept, so `files.omit` reaches it at the next start");
    }
}

void rekey_the_lock(VelmoraCompositor& state, const std::optional<std::string>& service) {
    // An unset service falls back to the name "velmora"; the verifier is built against the
    // compositor's pam_confdir.
    auto verifier = pam::for_the_desk(service.value_or("velmora"), state.pam_confdir);
    if (!verifier) {
        log::error(config_adoption_target, "the reloaded lock cannot be used; the current one stays",
                   {log::Field::plain("why", verifier.error().message)});
        return;
    }
    // The verifier is handed over only when a desk lock exists.
    if (state.desk_lock) state.desk_lock->rekey(std::move(verifier).value());
    log::info(config_adoption_target, "taking up a reloaded lock");
}

// The shells hear the reloaded accent colour, contrast, motion and cursor as `appearance`.
void take_up_the_appearance(VelmoraCompositor& state, const config::ThemeConfig& theme) {
    // The appearance is set in the model and the message it returns goes out in one step.
    state.hub->tell(state.hub->host.with([&theme](Model& model) { return model.set_appearance(configured_appearances(theme)); }));
}

// The engine binds the pointer devices to their displays again, once it is joined.
void rebind_the_pointers(VelmoraCompositor& state) {
    // Binding is skipped until there are frames and an engine that has joined.
    if (state.frames && state.frames->engine && state.frames->engine->joined()) bind_the_pointers(*state.frames);
}

}  // namespace

// Maps the theme onto host appearance settings; only Contrast::high turns on high contrast, and
// every other contrast value leaves it off.
host::Appearances configured_appearances(const config::ThemeConfig& theme) {
    return host::Appearances::from(host::AppearanceSettings{.accent_color = theme.accent_color,
                                                            .high_contrast = theme.contrast == config::Contrast::high,
                                                            .reduced_motion = theme.reduced_motion,
                                                            .cursor_theme = theme.cursor_theme,
                                                            .cursor_size = theme.cursor_size});
}

// Each optional field of the Restatement is acted on only when set, in this order: keyboard, keys,
// pointers, scale, idle, omit, extensions, lockdown, PAM service, scheme, theme.
void VelmoraCompositor::adopt_the_rest_of_the_config(const Restatement& changed) {
    if (changed.keyboard) retype_the_desktop(*this, *changed.keyboard);
    if (changed.keys) rebind_the_keys(*this);
    if (changed.pointers) rebind_the_pointers(*this);
    if (changed.max_scale) {
        // The new cap is stored on the hub, then the output scale is worked out again from the
        // device pixel ratio under that cap and rounded to a whole ratio.
        hub->max_scale.store(*changed.max_scale);
        set_output_scale(whole_ratio(protocol::output_scale(device_pixel_ratio, *changed.max_scale)));
    }
    if (changed.idle) reset_the_idle_clock(*this, *changed.idle);
    if (changed.omit) omit_from_the_index(*this, *changed.omit);
    if (changed.extensions) {
        // The extension lists are rebuilt from the reloaded section and stored in the model; the
        // message reads the web store and unpacked lists back from the model.
        auto lists = config::shell_config::extension_lists(*changed.extensions);
        auto message = hub->host.with([&lists](Model& model) {
            model.extensions = std::move(lists);
            return protocol::host::Extensions{model.extensions->web_store, model.extensions->unpacked};
        });
        hub->tell(std::move(message));
    }
    // A lockdown change goes only to the portals.
    if (changed.lockdown) hub->portals->tell(told::Lockdown{*changed.lockdown});
    if (changed.pam_service) rekey_the_lock(*this, *changed.pam_service);
    if (changed.scheme) {
        const bool dark = *changed.scheme == config::ThemeMode::dark;
        log::debug(config_adoption_target, "the shells take up the reloaded colour scheme",
                   {log::Field::plain("scheme", dark ? "dark" : "light")});
        // The shells are told Dark for ThemeMode::dark and Light for any other mode.
        hub->take_up_the_theme(dark ? protocol::Theme::Dark : protocol::Theme::Light);
    }
    // After the scheme, so that the appearance is worked out for the scheme just taken up.
    if (changed.theme) {
        // The portals get their own appearance settings built from the theme, apart from the
        // shells' appearance sent below.
        hub->portals->tell(told::Appearance{portals::settings::Appearance::from(*changed.theme)});
        // Later icons are looked up in the reloaded icon theme.
        if (const auto tray = hub->tray.get()) tray->retheme(changed.theme->icon_theme);
        // A notification server is retheme'd only when the hub has one.
        if (const auto notifications = hub->notifications.get()) notifications->retheme(changed.theme->icon_theme);
        take_up_the_appearance(*this, *changed.theme);
    }
}

// Handles one item from the reload channel; a closed channel is answered with Unit and changes
// nothing.
Handled adopt_a_reloaded_config(VelmoraCompositor& state, ChannelEvent<Reload> item) {
    if (std::holds_alternative<ChannelClosed>(item)) return Unit{};
    // A copy, because apply replaces the config that config() refers to.
    const config::Config before = state.config.config();
    auto applied = state.config.apply(std::get<Reload>(std::move(item)));
    if (!applied) {
        log::warn("velmora_compositor", "keeping the last config that parsed",
                  {log::Field::plain("err", applied.error().text())});
        return Unit{};
    }
    const config::Config& after = state.config.config();
    // The diff is taken between the copy and the applied config, so only fields that really
    // changed are acted on.
    const Restatement changed = restate(before, after);
    // Screens are adopted before the rest of the config.
    if (auto screens = reloaded_screens(state, after)) state.adopt_the_desktop(std::move(*screens));
    state.adopt_the_rest_of_the_config(changed);
    return Unit{};
}

}  // namespace velmora::compositor

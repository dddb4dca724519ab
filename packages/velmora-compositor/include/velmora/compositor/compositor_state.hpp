#pragma once
// The compositor state: owned by the event loop's data, used only on the main thread.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/chrome_link.hpp"
#include "velmora/compositor/event_loop.hpp"
#include "velmora/compositor/frames.hpp"
#include "velmora/compositor/idle_clock.hpp"
#include "velmora/compositor/launches.hpp"
#include "velmora/compositor/neighbours.hpp"
#include "velmora/compositor/outputs.hpp"
#include "velmora/compositor/pnp_ids.hpp"
#include "velmora/compositor/screens.hpp"
#include "velmora/config/config_store.hpp"
#include "velmora/wayland/display.hpp"
#include "velmora/wayland/global.hpp"
#include "velmora/wayland/seat.hpp"
#include "velmora/wayland/selections.hpp"

struct wl_resource;

namespace velmora::compositor {

struct Restatement;
class Windows;
class Clipboards;

struct VelmoraCompositor {
    EventLoop& loop;
    wayland::Display& display;
    config::ConfigStore config;

    // The display's seat and selections, and the windows once clients can make them: owned by
    // start-up, which keeps them for as long as the loop runs.
    wayland::Seat* seat = nullptr;
    wayland::Selections* selections = nullptr;
    Windows* windows = nullptr;
    // The clipboard and primary selection: the desktop's copies, the history and the reads.
    std::shared_ptr<Clipboards> clipboards;

    Screens screens;
    // One per screen, in the order of the screens.
    std::vector<LiveOutput> outputs;
    // The display-vendor table; empty when none could be read.
    pnp_ids::Vendors vendors;
    // The last device pixel ratio the shell reported; none yet.
    double device_pixel_ratio = std::nan("");

    std::shared_ptr<ChromeHub> hub;

    // Launching.
    std::string apps_display;
    bool scope_clients = false;
    int starting_priority = 0;
    LaunchesHandle launches;

    // The idle timeouts the clock runs on; none without a clock.
    std::optional<config::IdleConfig> idle;
    // Whether a file index is kept, to hear of a changed `files.omit`.
    bool file_index = false;

    std::shared_ptr<const Verifier> verifier;
    std::filesystem::path pam_confdir;
    // Passphrases refused in a row, and the moment before which none is checked again.
    std::uint32_t failures = 0;
    std::optional<Instant> retry_not_before;
    // Where passphrase checks send their verdicts back to the loop; none before it runs.
    std::optional<Sender<Verdict>> verdicts;
    // The idle clock's state; it runs only while `idle` is set.
    IdleClock idle_clock;

    // The engine and the frames on their way to it; it also holds the moves of popups
    // waiting for the frames of the commit being handled.
    std::unique_ptr<Frames> frames;

    // The seat as the shell drives it: the window the pointer was last routed into, the
    // buttons pressed into windows whose release the shell still owes, and the modifiers
    // the pages were last told (all released before the first message).
    std::optional<std::string> pointer_app;
    std::vector<std::uint32_t> pressed_buttons;
    wayland::ModifierKeys told_modifiers;

    // The keyboard goes back to the chrome's toplevel, and the desktop model hears of it.
    void focus_chrome();
    // The seat's keyboard went to this surface: the selections and the activated state of
    // the toplevels follow it.
    void focus_changed(wl_resource* focused);
    // One key from a page, by its evdev code, to the keyboard's focus.
    void inject_key(std::uint32_t keycode, bool pressed);
    // Gives the window the keyboard and presses and releases Enter in it; false when the
    // window has no surface.
    bool press_enter_into(const std::string& app_id);
    // Lets go of every key the seat holds down, then tells the pages the modifiers.
    void release_pressed_keys();
    // Sends `modifiers` when alt, ctrl, shift or logo differ from what was last told.
    void tell_the_chromes_the_modifiers();
    // One button to the pointer's focus, then a pointer frame.
    void pointer_button(std::uint32_t button, bool pressed);
    // Releases the buttons pressed elsewhere than the window the pointer is now in.
    void let_go_of_lost_presses();
    // A client chose its cursor: the shell hears its shape for the window under the pointer.
    void cursor_image(const wayland::CursorImage& cursor);
    // Tells the pages whether the toplevel window of this surface inhibits shortcuts.
    void tell_whether_it_inhibits(wl_resource* surface, bool inhibits);
    // The seat's time stamps: milliseconds since the state was made, wrapping.
    std::uint32_t event_time() const;

    // Takes up every reloaded setting but the desktop's layout.
    void adopt_the_rest_of_the_config(const Restatement& changed);
    // Takes up new screens: outputs of screens that keep their name are restated in place,
    // the others advertised anew or withdrawn; nothing happens for an equal desktop.
    void adopt_the_desktop(Screens screens);
    // A window-following desktop of this size and scale replaces the one in force.
    void set_output(std::int32_t width, std::int32_t height, std::int32_t scale);
    // The shell's desktop size and device pixel ratio; a described desktop keeps its own,
    // and a size or scale that cannot be laid out is refused with a log line.
    void set_output_size(std::int32_t width, std::int32_t height);
    void set_output_scale(std::int32_t scale);
    // The host's displays become the screens in force, and the shells are told.
    void tell_the_displays();
    // A window's or popup's new place: held while every agreed page and the engine sync frames,
    // told at once otherwise.
    void tell_the_move(protocol::HostMessage move);
};

}  // namespace velmora::compositor

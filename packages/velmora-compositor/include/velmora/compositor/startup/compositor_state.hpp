#pragma once
// The compositor state: owned by the event loop's data, used only on the main thread. What it
// holds of other concerns it holds through pointers, so that its includers need only its own
// declarations; each user includes the concerns it reaches through it.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/compositor/chrome/chrome_identity.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/compositor/loop/thread_channel.hpp"
#include "velmora/compositor/startup/launches_handle.hpp"
#include "velmora/config/config_store.hpp"
#include "velmora/log_burst.hpp"
#include "velmora/protocol/theme.hpp"
#include "velmora/wayland/seat.hpp"

struct wl_resource;

namespace velmora::wayland {
class Display;
class Selections;
}  // namespace velmora::wayland

namespace velmora::protocol {
struct HostMessage;
}

namespace velmora::host::theme_turnover {
enum class Step : std::uint8_t;
struct Turnover;
}  // namespace velmora::host::theme_turnover

namespace velmora::compositor {

class Blanking;
class ChromeHub;
class Clipboards;
class SleepInhibitor;
class Windows;
struct Bounds;
struct Frames;
struct Heard;
struct LiveOutput;
struct Restatement;
struct Screens;
namespace casting {
class Casting;
}
namespace eis {
class ServedTable;
namespace desk {
struct Desk;
}
}  // namespace eis
namespace lock {
class Lock;
}
namespace pnp_ids {
class Vendors;
}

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

    // The screens in force; whoever builds the state gives it some.
    std::unique_ptr<Screens> screens;
    // One per screen, in the order of the screens.
    std::vector<LiveOutput> outputs;
    // The display-vendor table, given with the screens; empty when none could be read.
    std::unique_ptr<pnp_ids::Vendors> vendors;
    // The last device pixel ratio the shell reported; none yet.
    double device_pixel_ratio = std::nan("");

    std::shared_ptr<ChromeHub> hub;

    // Launching.
    std::string apps_display;
    bool scope_clients = false;
    int starting_priority = 0;
    LaunchesHandle launches;

    // The file-index thread's channel, to tell it of a changed `files.omit`; none without a home.
    std::optional<ThreadSender<Heard>> file_index;

    // The desk lock, and the PAM configuration folder a reloaded lock is built from.
    std::unique_ptr<lock::Lock> desk_lock;
    std::filesystem::path pam_confdir;
    // The idle clock with the inhibitors and the portal's hold, and its one armed timer.
    std::unique_ptr<Blanking> blanking;
    std::optional<Registration> idle_timer;
    // logind's delay inhibitor for sleep, and the timers that let it go.
    std::unique_ptr<SleepInhibitor> sleep_inhibitor;

    // The engine and the frames on their way to it; it also holds the moves of popups
    // waiting for the frames of the commit being handled, and the casts' state.
    std::unique_ptr<Frames> frames;

    // Casting: the handle the screen-copy protocols send with, the start-up casts still
    // waiting for their window or display (each with a handle of its own), and the one
    // armed cast deadline.
    std::unique_ptr<casting::Casting> casting;
    std::unique_ptr<std::pair<std::string, casting::Casting>> cast_window;
    std::unique_ptr<std::pair<std::string, casting::Casting>> cast_monitor;
    std::optional<Registration> cast_deadline;

    // The theme turnover that runs, and its one armed deadline.
    std::unique_ptr<host::theme_turnover::Turnover> turnover;
    std::optional<Registration> turnover_deadline;
    // The seat as the shell drives it: the window the pointer was last routed into, the
    // buttons pressed into windows whose release the shell still owes, and the modifiers
    // the pages were last told (all released before the first message).
    std::optional<std::string> pointer_app;
    std::vector<std::uint32_t> pressed_buttons;
    wayland::ModifierKeys told_modifiers;
    // Presses of keys the keymap lacks, refused since the last press it took.
    log::Burst refused_keys;
    // The EIS server's served clients, once it runs; the seat's input path reads it.
    std::shared_ptr<eis::ServedTable> eis_served;

    // Out of line, where every member's type is complete.
    ~VelmoraCompositor();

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
    // The portals' display rectangles, which input-capture zones follow.
    void tell_the_portals_the_displays();
    // Every configured toplevel is sent a configure, so that it hears its outputs' change.
    void configure_the_toplevels();
    // The surface enters the outputs whose screens the rectangle enters (all of them without
    // one) and leaves the others, then is told its preferred scale.
    void place_window(wl_resource* surface, const std::optional<Bounds>& bounds);
    // The scale of the screen holding most of the rectangle, else the largest, recorded for
    // the surface and told to its wp_fractional_scale_v1 when it changed.
    void prefer_scale(wl_resource* surface, const std::optional<Bounds>& bounds);
    // After the screens changed: every window and popup enters the outputs its rectangle
    // enters, and the chrome's window learns its preferred scale.
    void enter_the_displays_each_window_is_on();
    // A client made the surface's wp_fractional_scale_v1.
    void a_fractional_scale_was_made(wl_resource* surface);
    // The portals hear whether the screen saver counts as active, and the engine how to
    // drive the displays: as laid out, or all dark while the screens are blanked.
    void state_the_connectors();
    // While the idle clock holds the screens blanked the engine drives every display dark.
    bool screens_are_dark() const;
    // What the engine reported of its displays, laid out and taken up.
    void replug_the_engine_displays();

    // The displays and the shown application windows as emulated input is placed on them.
    eis::desk::Desk desk() const;

    // The running applications, recounted with this keyboard focus (none: no window has it);
    // the portals hear of a change.
    void report_running_apps(wl_resource* focus);
    void the_running_apps_changed();

    // A theme change of the shell starts a turnover that waits for these chromes to capture
    // the desktop in the new theme.
    void start_the_turnover(protocol::Theme theme, const std::vector<ChromeIdentity>& chromes);
    void a_chrome_captured_the_theme(protocol::Theme theme, ChromeIdentity chrome);
    // The window committed a new buffer.
    void a_window_repainted(const std::string& id);
    void follow_the_turnover(host::theme_turnover::Step step);
    void arm_the_turnover_deadline(std::chrono::nanoseconds after,
                                   host::theme_turnover::Step (host::theme_turnover::Turnover::*deadline)());
    // A window's or popup's new place: held while every agreed page and the engine sync frames,
    // told at once otherwise.
    void tell_the_move(protocol::HostMessage move);
};

}  // namespace velmora::compositor

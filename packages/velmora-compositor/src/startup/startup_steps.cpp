/*
 * Start-up helpers that each stand alone: read the thread's nice value, create the display with
 * WAYLAND_DEBUG filtered, look for a DRM node under /dev/dri, and build seat settings from the
 * keyboard config.
 */
#include "startup_steps.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "velmora/compositor/seat/keymap_text.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

Result<int, SysError> starting_priority() {
    // getpriority can return -1 as a real nice value, so errno is cleared first and only -1 with
    // errno set counts as failure.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (nice == -1 && errno != 0) return fail(SysError::last());
    return nice;
}

Result<wayland::Display, wayland::DisplayError> create_display() {
    // The protocol library traces for any value that merely holds "1" or "server"; set other
    // values aside while it looks, and put them back for the programs we start.
    const char* debug = std::getenv("WAYLAND_DEBUG");
    std::optional<std::string> aside;
    // A value of "1" or "server" stays in place so the library traces; any other value is hidden
    // only while the display is created.
    if (debug != nullptr && std::string_view(debug) != "1" && std::string_view(debug) != "server") {
        aside = debug;
        ::unsetenv("WAYLAND_DEBUG");
    }
    auto display = wayland::Display::create();
    if (aside) ::setenv("WAYLAND_DEBUG", aside->c_str(), 1);
    return display;
}

bool a_drm_device_is_there() {
    std::error_code failed;
    // Any error opening or stepping the directory, such as /dev/dri missing, ends the loop and
    // gives false.
    for (std::filesystem::directory_iterator entry("/dev/dri", failed), end; !failed && entry != end;
         entry.increment(failed)) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with("renderD") || name.starts_with("card")) return true;
    }
    return false;
}

Result<wayland::SeatSettings, std::string> seat_settings(const config::KeyboardConfig& keyboard) {
    auto text = keymap_text(keyboard);
    // A failed keymap is logged here, and the caller gets only the fixed message.
    if (!text) {
        log::error("velmora_compositor", "Loading keymap failed");
        return fail(std::string("Libxkbcommon could not load the specified keymap"));
    }
    wayland::SeatSettings seat;
    seat.keymap = std::move(text).value();
    return seat;
}

}  // namespace velmora::compositor

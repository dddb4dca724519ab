#pragma once
// Launching programs for the user: every program the compositor starts goes through
// spawn_client and gets the desktop's environment.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/compositor/startup/launches.hpp"

namespace velmora::compositor {

// Sets the variable, or removes it when there is no value.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const EnvChange&) const = default;
};

// The eleven changes every launched program gets, always all of them and in this order.
// `library_path` is the compositor's own LD_LIBRARY_PATH, which the children get without the
// engine's directories.
std::vector<EnvChange> desktop_environment(std::string_view wayland_display,
                                           const std::optional<std::string>& library_path);

// True unless the directory holds an entry named libvelmora_engine.so.
bool without_the_engine(std::string_view directory);

// The chrome's Wayland display: the apps' name (as UTF-8) and "-chrome".
std::string chrome_display(std::string_view apps_display);

// Starts `command` with the desktop's environment, set back to `priority`, optionally in a
// scope of its own, and records it in `launches` (when given) until it exits. Failures are
// logged, never returned. Callable from any thread.
void spawn_client(const std::vector<std::string>& command, const std::string& wayland_display, bool scope,
                  int priority, const std::optional<std::string>& activation_token,
                  const LaunchesHandle& launches);

}  // namespace velmora::compositor

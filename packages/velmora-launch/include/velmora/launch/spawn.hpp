#pragma once
// The engine's and the compositor's command lines and environments, built afresh before
// every start from the desktop's facts; nothing here starts or touches anything.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/launch/environment.hpp"
#include "velmora/launch/shell_path.hpp"

namespace velmora::launch {

// One process to start: the program (also argument zero), its arguments, and variables set
// on top of the launcher's own environment.
struct Spawn {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    bool operator==(const Spawn&) const = default;
};

// A desktop's paths, made once and used by every start.
struct Runtime {
    std::string broker;
    std::string chrome_socket;
    std::string command_socket;
    std::string control_socket;
    std::string profile;
    std::string bin;
    std::string session;
    std::string launches;
    // XDG_RUNTIME_DIR as the parts get it: the absolute folder the launcher resolved, since a
    // relative one (an empty one is the working directory) means nothing to a part that moves
    // or runs elsewhere. None when the launcher's own is unset, which the parts inherit.
    std::optional<std::string> runtime_dir;
};

inline constexpr std::string_view log_filter_variable = "VELMORA_LOG";
inline constexpr std::string_view default_log_filter = "warn,velmora_compositor=info,velmora=info";

Spawn engine(const std::string& engine_dir, const Shell& shell, const std::string& platform, const Runtime& runtime,
             const std::optional<std::string>& extra_args);

Spawn compositor(const std::string& compositor, const std::string& engine_dir, const std::string& open_url,
                 const std::string& data_dir, const Runtime& runtime, const std::optional<std::string>& config,
                 bool scope_clients, const Lookup& lookup);

// Tells the compositor that the engine composes on the CPU.
void send_frames_in_memory(Spawn& compositor);

}  // namespace velmora::launch

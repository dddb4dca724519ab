#pragma once
// Starting the engine and the compositor, waiting for each, and the desktop rounds that keep
// both up under the restart policy.
#include <optional>
#include <string>

#include "velmora/launch/components.hpp"
#include "velmora/launch/graphical_session.hpp"
#include "velmora/launch/restart.hpp"
#include "velmora/launch/serving.hpp"
#include "velmora/launch/spawn.hpp"
#include "velmora/launch/supervise.hpp"

namespace velmora::launch {

// What every start of a part needs, gathered by the bring-up.
struct DesktopFacts {
    std::string launcher;
    std::string open_url;
    Components components;
    Runtime runtime;
    std::string platform;
    std::optional<std::string> config;
    bool cpu_composites = false;
    SaidSession* said = nullptr;
    ServedShell served;
    Lookup lookup;
};

Result<Unit, std::string> start_an_engine(const DesktopFacts& facts, Running& running);
Result<Unit, std::string> start_a_compositor(const DesktopFacts& facts, Running& running, const SharedHeard& heard);

// Runs desktop rounds until the desktop ends, is stopped or gives up; the launcher's exit
// status. `last_words` gets what the last compositor said.
Outcome keep_a_desktop_up(const DesktopFacts& facts, const Policy& policy, std::optional<std::string>& last_words);

}  // namespace velmora::launch

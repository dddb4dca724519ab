#pragma once
// The stand-in engine's shell page: it joins the compositor's chrome socket whenever one is
// there (again after a compositor restart), says hello as a shell, naming the process it
// joined, and reads what it is told.
// On the splash page it plays the page's ending once the launcher says the shell is built.
#include <atomic>
#include <chrono>
#include <string>

#include "engine_state.hpp"

namespace velmora_engine {

struct PageSettings {
    std::string chrome_socket;
    bool splash_ends = true;
    std::chrono::milliseconds join_after{0};  // the page keeps off the chrome socket this long
};

// Runs until `going` is set.
void run_the_page(EngineState& state, const PageSettings& settings, const std::atomic<bool>& going);

}  // namespace velmora_engine

#pragma once
// The stand-in engine's command socket: one JSON command line per connection, answered by
// one reply line. Each command is a row of the table in commands.cpp.
#include <string>
#include <string_view>

#include "engine_state.hpp"
#include "fd.hpp"

namespace velmora_engine {

// The reply line (without its line feed) to one command line.
std::string answer(EngineState& state, std::string_view line);

// Accepts and answers connections until the listener is shut down.
void serve_commands(EngineState& state, int listener);

}  // namespace velmora_engine

#pragma once
// The one shell a desktop serves, behind one lock, changed only once the engine took it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "velmora/guarded.hpp"
#include "velmora/launch/shell_command.hpp"
#include "velmora/launch/shell_path.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

using ServedShell = std::shared_ptr<Guarded<Shell>>;

ServedShell serving(Shell first);
Shell served(const ServedShell& shell);

using GiveUp = std::function<bool()>;

// Asks the engine to load `shell` with `send`, holding the lock across each attempt; an
// engine still starting is asked again after `wait` until `give_up` says so.
Result<Unit, CommandError> serve(const Shell& shell, const ServedShell& slot,
                                 const std::function<Result<Unit, CommandError>(const Shell&)>& send,
                                 const GiveUp& give_up, const std::function<void()>& wait);

// serve over the engine's command socket, retrying every 100 ms; the error's message.
Result<Unit, std::string> load_the_shell(const std::string& command_socket, const Shell& shell,
                                         const ServedShell& slot, const GiveUp& give_up);

// True once a stop was asked for or more than 60 s have passed since `start`.
GiveUp while_the_engine_starts(std::chrono::steady_clock::time_point start);
// One attempt only.
inline GiveUp at_once() { return [] { return true; }; }

}  // namespace velmora::launch

#pragma once
// The system bridge as the chrome link uses it: one per connection, carrying out the page's
// system requests (files, processes, D-Bus, subscriptions, screenshots, window states) and
// answering through the connection's own queue of answers, from threads of its own.
// Destroying it ends what it started.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/startup/spawning.hpp"
#include "velmora/host/system/lock_screen_readouts.hpp"
#include "velmora/host/system/system.hpp"
#include "velmora/protocol/system_reply.hpp"
#include "velmora/protocol/system_request.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

struct SystemHooks {
    // The connection's write side; answers reach it through a bounded queue of their own.
    SharedWriter writer;
    std::string home;
    std::vector<EnvChange> environment;  // for every process it starts
    int starting_nice = 0;               // every process it starts is set back to it
    std::shared_ptr<ShellCommands> shell_commands;
    std::shared_ptr<IdleWarnings> idle_warnings;
    std::shared_ptr<UnlockRefusals> unlock_refusals;
    std::shared_ptr<WindowRequests> window_requests;
    // Takes a shell-initiated screenshot, written to the file when one is named: the path, or
    // none when it went to the clipboard. Empty while the desktop takes none.
    std::function<Result<std::optional<std::string>, protocol::SystemError>(std::optional<std::string> file)> screenshot;
    std::function<Result<Unit, protocol::SystemError>(const std::string& app_id, std::vector<protocol::WindowState>)>
        window_states;
};

using SystemOutcome = host::SystemOutcome;

class System {
public:
    virtual ~System() = default;
    virtual SystemOutcome handle(std::uint32_t id, protocol::SystemRequest request) = 0;
};

std::unique_ptr<System> open_the_system(SystemHooks hooks);

}  // namespace velmora::compositor

#pragma once
// The system bridge as the chrome link uses it: one per connection, carrying out the page's
// system requests (files, processes, D-Bus, subscriptions, screenshots, window states) and
// answering through the hook it is given, from threads of its own. Destroying it ends what it
// started. Until the bridge proper is built, open_the_system gives one that carries nothing out:
// window states go to the event loop, calls on ids answer that the id's work has ended, and
// everything else is answered with a failure.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/startup/spawning.hpp"
#include "velmora/protocol/host_message.hpp"
#include "velmora/protocol/system_reply.hpp"
#include "velmora/protocol/system_request.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

struct SystemHooks {
    // Writes one message on the page's connection; any thread may call it.
    std::function<void(protocol::HostMessage)> reply;
    std::string home;
    std::vector<EnvChange> environment;  // for every process it starts
    int starting_nice = 0;               // every process it starts is set back to it
    std::shared_ptr<ShellCommands> shell_commands;
    std::shared_ptr<IdleWarnings> idle_warnings;
    std::shared_ptr<UnlockRefusals> unlock_refusals;
    std::shared_ptr<WindowRequests> window_requests;
    // Takes a shell-initiated screenshot, saved to the file when one is named; empty while no
    // screenshot service is built.
    std::function<void(std::optional<std::string>)> screenshot;
    std::function<Result<Unit, protocol::SystemError>(const std::string& app_id, std::vector<protocol::WindowState>)>
        window_states;
};

enum class SystemOutcome {
    Taken,
    Ended,       // the id names work that has ended
    DoesNotFit,  // the request does not fit the work under that id
};

class System {
public:
    virtual ~System() = default;
    virtual SystemOutcome handle(std::uint32_t id, protocol::SystemRequest request) = 0;
};

std::unique_ptr<System> open_the_system(SystemHooks hooks);

// A request's class under the lock screen's allow-list.
enum class Reach { Refused, Allowed, Subscription, ByRule };
Reach reach(const protocol::SystemRequest& request);

// Whether the bridge answers the request kind (all but unwatch, stdin, close_stdin and kill).
bool is_answered(const protocol::SystemRequest& request);

}  // namespace velmora::compositor

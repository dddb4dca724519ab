#pragma once
// The system bridge: one per chrome connection, carrying out the page's system requests
// (files, processes, path watches, D-Bus, subscriptions, screenshots, window states) and
// answering under each request's id through the hook it is given, from threads of its own.
// Requests that live on after their answer stay in the bridge's running table under their id;
// destroying the bridge ends them all, killing its processes' groups.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/dbus/connection.hpp"
#include "velmora/host/system/fanout.hpp"
#include "velmora/host/system/idle_warnings.hpp"
#include "velmora/protocol/host_message.hpp"
#include "velmora/protocol/system_reply.hpp"
#include "velmora/protocol/system_request.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::host {

using ShellCommands = Fanout<std::vector<std::string>>;
using UnlockRefusals = Fanout<protocol::system_event::UnlockRefused>;
using WindowRequests = Fanout<protocol::system_event::WindowRequest>;

// A variable set for every process the bridge starts, or removed when it has no value.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What a path watch is told: the paths that changed, or the watcher's trouble.
struct WatchTrouble {
    std::string message;
};
using Noticed = std::variant<std::vector<std::string>, WatchTrouble>;
// A running watch; it stops when destroyed, never on its own event thread.
struct PathWatch {
    virtual ~PathWatch() = default;
};
// Watches the path (not recursively) and calls the handler on a thread of the watch's own.
using WatchPath = std::function<Result<std::unique_ptr<PathWatch>, SysError>(const std::string& path,
                                                                             std::function<void(Noticed)> handler)>;

struct SystemHooks {
    // Writes one message on the page's connection; never blocks, callable from any thread.
    std::function<void(protocol::HostMessage)> reply;
    // Returns once the connection has room for more; the readers of process output wait here.
    std::function<void()> wait_for_room;
    std::string home;
    EnvChanges environment;  // for every process it starts
    int starting_nice = 0;   // every process it starts is set back to it
    std::shared_ptr<ShellCommands> shell_commands;
    std::shared_ptr<IdleWarnings> idle_warnings;
    std::shared_ptr<UnlockRefusals> unlock_refusals;
    std::shared_ptr<WindowRequests> window_requests;
    // Takes a screenshot, saved to the file when one is named: the path it was saved at, or
    // none when it went to the clipboard. Empty while the desktop takes none.
    std::function<Result<std::optional<std::string>, protocol::SystemError>(std::optional<std::string> file)> screenshot;
    std::function<Result<Unit, protocol::SystemError>(const std::string& app_id, std::vector<protocol::WindowState>)>
        window_states;
    WatchPath watch_path;
    // A new connection to the bus; the standard buses when left empty.
    std::function<Result<dbus::Connection, dbus::Error>(protocol::Bus)> connect;
};

enum class SystemOutcome {
    Taken,
    Ended,       // the id names work that has ended
    DoesNotFit,  // the request does not fit the work under that id
};

class System {
public:
    explicit System(SystemHooks hooks);
    System(const System&) = delete;
    System& operator=(const System&) = delete;
    // Ends every kept request without a word; processes are killed with their groups.
    ~System();

    // On the connection's reader thread, one request at a time in the connection's order.
    SystemOutcome handle(std::uint32_t id, protocol::SystemRequest request);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// An operating-system error as the page is told it.
protocol::SystemError error_of(const SysError& error);

// A reply is refused beyond this many bytes read; a page reads larger files in pieces.
inline constexpr std::uint64_t read_file_cap = 64ull << 20;

// Input a process leaves unread beyond this many bytes ends its input, as closing it would:
// several of the longest lines a page sends, so a page feeding a process that reads never
// meets it, while one that does not read cannot fill the compositor.
inline constexpr std::size_t process_input_bound = std::size_t{64} << 20;

}  // namespace velmora::host

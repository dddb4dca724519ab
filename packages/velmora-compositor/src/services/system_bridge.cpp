/*
 * Adapts host::System to the compositor's System interface and fills in its hooks. Replies and
 * back-pressure go through the shared writer, so answers are queued rather than awaited. Path
 * watches are backed by a FileNotifier that the returned watch keeps alive. The remaining hooks
 * are moved over from the caller's SystemHooks.
 */
#include "velmora/compositor/services/system_bridge.hpp"

#include <cerrno>
#include <utility>
#include <variant>

#include "velmora/compositor/startup/file_notifier.hpp"
#include "velmora/host/ipc.hpp"

namespace velmora::compositor {

namespace {

class Bridge final : public System {
public:
    explicit Bridge(host::SystemHooks hooks) : system_(std::move(hooks)) {}
    SystemOutcome handle(std::uint32_t id, protocol::SystemRequest request) override {
        return system_.handle(id, std::move(request));
    }

private:
    host::System system_;
};

// Owns the notifier, so notices keep coming for as long as the returned watch handle lives.
struct NotifiedWatch final : host::PathWatch {
    explicit NotifiedWatch(FileNotifier n) : notifier(std::move(n)) {}
    FileNotifier notifier;
};

// A failure to create the notifier or to watch the path fails the whole call; no partial watch is
// returned.
Result<std::unique_ptr<host::PathWatch>, SysError> watch_path(const std::string& path,
                                                              std::function<void(host::Noticed)> handler) {
    auto notifier = FileNotifier::create([handler = std::move(handler)](const Noticed& noticed) {
        if (const auto* event = std::get_if<FileEvent>(&noticed)) {
            // Lost notices leave the page out of date without knowing it: the watch fails.
            if (event->rescan) {
                handler(host::WatchTrouble{SysError(EOVERFLOW).text()});
            } else {
                handler(event->paths);  // a rename names the old path, then the new one
            }
        } else {
            // A notice that is not a file event carries a SysError and is reported as trouble.
            handler(host::WatchTrouble{std::get<SysError>(noticed).text()});
        }
    });
    if (!notifier) return fail(notifier.error());
    auto watched = notifier->watch(path);
    if (!watched) return fail(watched.error());
    return std::unique_ptr<host::PathWatch>(std::make_unique<NotifiedWatch>(std::move(notifier).value()));
}

}  // namespace

std::unique_ptr<System> open_the_system(SystemHooks hooks) {
    // Answers join the page's queue: nobody who answers waits for the page, not the event loop,
    // not the bridge's threads.
    host::SystemHooks bridge;
    // reply and wait_for_room share the same writer, so waiting for room applies to the queue that
    // replies go into.
    bridge.reply = [writer = hooks.writer](protocol::HostMessage message) { writer->write(host::to_line(message)); };
    bridge.wait_for_room = [writer = hooks.writer] { writer->wait_for_room(); };
    bridge.home = std::move(hooks.home);
    // Each environment change is rebuilt from its name and value in the bridge's own list.
    for (auto& change : hooks.environment) bridge.environment.emplace_back(std::move(change.name), std::move(change.value));
    bridge.starting_nice = hooks.starting_nice;
    bridge.shell_commands = std::move(hooks.shell_commands);
    bridge.idle_warnings = std::move(hooks.idle_warnings);
    bridge.unlock_refusals = std::move(hooks.unlock_refusals);
    bridge.window_requests = std::move(hooks.window_requests);
    bridge.screenshot = std::move(hooks.screenshot);
    bridge.window_states = std::move(hooks.window_states);
    bridge.watch_path = watch_path;
    return std::make_unique<Bridge>(std::move(bridge));
}

}  // namespace velmora::compositor

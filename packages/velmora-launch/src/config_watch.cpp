/*
 * Watches the folder of a config module, and every subfolder that can matter, with inotify on a
 * detached thread, and reloads once edits have settled. A change that matters is followed by a 250
 * ms quiet period that starts over with each further change. Then `reload` re-evaluates the
 * config, copies the JSON into place and, when a shell link exists, rebuilds and loads the shell,
 * reporting the outcome by warning and desktop notification. The watcher and the thread share
 * `State` through a `shared_ptr`. Destroying the watcher writes to a stop pipe, which the thread
 * polls beside inotify.
 */
#include "velmora/launch/config_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "velmora/launch/environment.hpp"
#include "velmora/launch/notification.hpp"
#include "velmora/launch/path_names.hpp"
#include "velmora/launch/said.hpp"
#include "velmora/launch/serving.hpp"
#include "velmora/launch/shell_build.hpp"
#include "velmora/launch/shell_source.hpp"
#include "velmora/launch/splash.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/thread.hpp"

namespace velmora::launch {

struct ConfigWatcher::State {
    OwnedFd inotify;
    OwnedFd stop_read;
    OwnedFd stop_write;
    // Events carry only a watch descriptor and a leaf name, so this map turns them back into full
    // paths.
    std::map<int, std::string> folders;  // watch descriptor -> folder
};

namespace {

// The self-delete and self-move bits are included so that losing a watched folder is also seen.
constexpr std::uint32_t changes = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                  IN_DELETE_SELF | IN_MOVE_SELF;
constexpr auto quiet = std::chrono::milliseconds(250);

// The same rule that `matters` applies to each path part.
bool skipped_name(std::string_view name) { return name == "node_modules" || name.starts_with('.'); }

// Watches the folder and every folder below it that can matter.
Result<Unit, SysError> watch_tree(ConfigWatcher::State& state, const std::string& folder) {
    // With IN_ONLYDIR, a path that is no longer a folder fails here rather than being watched as a
    // file.
    const int wd = ::inotify_add_watch(state.inotify.get(), folder.c_str(), changes | IN_ONLYDIR);
    if (wd < 0) return fail(SysError::last());
    state.folders[wd] = folder;
    auto names = listing(folder);
    // A folder that cannot be listed is still watched itself, just without its subfolders.
    if (!names) return Unit{};
    std::vector<std::string> below;
    for (const auto& name : *names) {
        if (skipped_name(name)) continue;
        const std::string path = joined(folder, name);
        struct stat status;
        // `lstat` keeps symlinked folders from being followed and watched.
        if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) below.push_back(path);
    }
    // A folder gone meanwhile is no failure.
    for (const auto& path : below) [[maybe_unused]] auto watched = watch_tree(state, path);
    return Unit{};
}

// Reads what is pending; whether any change mattered.
bool take_events(ConfigWatcher::State& state, const std::string& folder) {
    alignas(inotify_event) char buffer[16384];
    // The descriptor is non-blocking, so an empty queue returns at once and counts as no change.
    const ssize_t n = ::read(state.inotify.get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    bool mattered = false;
    for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // Each record is a header followed by `len` bytes of padded name, so the next record
        // starts there.
        at += sizeof(inotify_event) + event->len;
        auto found = state.folders.find(event->wd);
        if (found == state.folders.end()) continue;
        const std::string path = event->len ? joined(found->second, event->name) : found->second;
        if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && matters(folder, path))
            [[maybe_unused]] auto watched = watch_tree(state, path);
        // IN_IGNORED means the kernel has dropped the watch, so its map entry goes too.
        if (event->mask & IN_IGNORED) state.folders.erase(found);
        if ((event->mask & changes) && matters(folder, path)) mattered = true;
    }
    return mattered;
}

enum class Woke { Change, Quiet, Stop };

Woke wait(ConfigWatcher::State& state, const std::string& folder, int timeout_ms) {
    for (;;) {
        pollfd watched[2] = {{state.inotify.get(), POLLIN, 0}, {state.stop_read.get(), POLLIN, 0}};
        const int ready = ::poll(watched, 2, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        // The stop pipe is checked before the timeout and the events, so shutdown wins even when
        // changes are pending.
        if (watched[1].revents != 0) return Woke::Stop;
        if (ready == 0) return Woke::Quiet;
        // Events that do not matter loop back and poll again with the full timeout.
        if (take_events(state, folder)) return Woke::Change;
    }
}

// Every step runs inside the lambda, so any failure is one message and the config in use stays
// untouched.
void reload(const std::string& launcher, const std::string& module, const std::string& evaluated,
            const std::optional<ShellLink>& link) {
    auto failed = [&]() -> std::optional<std::string> {
        auto json_file = evaluated_json(launcher, module);
        if (!json_file) return json_file.error();
        // The evaluated file is copied byte for byte; a reader sees the old one or the new.
        if (auto placed = copy_file(*json_file, evaluated); !placed)
            return "cannot place the evaluated config: " + placed.error().text();
        // With no shell link, reloading means only placing the new evaluated JSON.
        if (!link) return std::nullopt;
        auto shell = built(launcher, {"--entry", module}, {});
        if (!shell) return shell.error();
        // The builder answering anything other than `Built` is a failure, described by its debug
        // text.
        if (shell->kind != BuildHeard::Kind::Built) return "the shell builder answered a build with " + shell->debug();
        auto loaded = control::load_the_shell(*link->served, shell->shell,
                                              while_the_engine_starts(std::chrono::steady_clock::now()));
        if (!loaded) return loaded.error().message();
        return std::nullopt;
    }();
    if (!failed) {
        warn(shown(module) + " reloaded");
        return;
    }
    warn(shown(module) + " did not reload, and the desk is as it was: " + *failed);
    const std::string name = shown(file_name(module).value_or(module));
    auto bus = session_bus();
    // A missing session bus is turned into the same error type, so one warning covers both
    // failures.
    auto said = bus ? notify(*bus, name + " did not reload", *failed) : Result<Unit, dbus::Error>(fail(bus.error()));
    if (!said) warn("cannot say so on the desk: " + said.error().text());
}

}  // namespace

// Strips `folder` when it is a whole-path prefix, then rejects any part named node_modules or
// starting with '.'. For folder "/c": "/c/src/a.ts" is true, and "/c/.git/x" is false because of
// the part ".git". Paths outside the folder are checked whole.
bool matters(std::string_view folder, std::string_view changed) {
    std::string_view inside = changed;
    if (changed.starts_with(folder) && (changed.size() == folder.size() || changed[folder.size()] == '/' ||
                                        folder.ends_with('/')))
        inside = changed.substr(folder.size());
    std::size_t at = 0;
    // Running while `at <= size` also visits a trailing empty part; `at = end + 1` then passes the
    // end and stops the loop.
    while (at <= inside.size()) {
        std::size_t end = inside.find('/', at);
        if (end == std::string_view::npos) end = inside.size();
        std::string_view part = inside.substr(at, end - at);
        if (part == "node_modules" || part.starts_with('.')) return false;
        at = end + 1;
    }
    return true;
}

ConfigWatcher::~ConfigWatcher() {
    // A moved-from watcher has no state and must not signal.
    if (!state_) return;
    const char byte = 0;
    // One byte wakes the thread's poll and it returns. The state is freed once the thread drops
    // its own reference.
    [[maybe_unused]] ssize_t n = ::write(state_->stop_write.get(), &byte, 1);
}

Result<ConfigWatcher, std::string> watching_the_config(std::string launcher, std::string module, std::string evaluated,
                                                       std::optional<ShellLink> link) {
    std::string folder(parent(module).value_or(""));
    // A module with no parent folder is watched in the current directory.
    if (folder.empty()) folder = ".";
    auto state = std::make_shared<ConfigWatcher::State>();
    auto refused = [&](SysError error) { return fail("cannot watch " + shown(folder) + ": " + error.text()); };
    // IN_NONBLOCK is what lets `take_events` read without ever blocking.
    state->inotify = OwnedFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!state->inotify.valid()) return refused(SysError::last());
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return refused(SysError::last());
    state->stop_read = OwnedFd(ends[0]);
    state->stop_write = OwnedFd(ends[1]);
    if (auto watched = watch_tree(*state, folder); !watched) return refused(watched.error());
    // The thread copies everything it needs, so it never refers back to the watcher object.
    auto thread = Thread::spawn_detached("velmora-config-watch", [state, folder, launcher, module, evaluated, link] {
        for (;;) {
            // Waits with no timeout for the first change that matters.
            if (wait(*state, folder, -1) == Woke::Stop) return;
            for (;;) {
                // Each further change restarts the quiet period. Saves at 0 ms and 100 ms reload
                // at about 350 ms.
                const Woke woke = wait(*state, folder, static_cast<int>(quiet.count()));
                if (woke == Woke::Stop) return;
                if (woke == Woke::Quiet) break;
            }
            reload(launcher, module, evaluated, link);
        }
    });
    if (!thread) return fail("cannot watch " + shown(folder) + ": " + thread.error().text());
    return ConfigWatcher(std::move(state));
}

}  // namespace velmora::launch

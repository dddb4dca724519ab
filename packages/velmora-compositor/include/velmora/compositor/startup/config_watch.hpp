#pragma once
// Watching the configuration file while the desktop runs: each settled change gives one
// freshly loaded result, good or bad, which a forwarding thread carries into the event loop.
//
// The loader and what it returns are the caller's (the configuration's load and its result),
// so that watching knows nothing of the configuration itself.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/compositor/loop/channel.hpp"
#include "velmora/compositor/loop/thread_channel.hpp"
#include "velmora/compositor/startup/file_notifier.hpp"
#include "velmora/invariant.hpp"
#include "velmora/result.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor {

// How long the file must stay unchanged before it is loaded.
inline constexpr std::chrono::milliseconds quiet_period{100};

struct WatchError {
    std::string path;  // the file's, or the folder's when the folder cannot be watched
    std::string text;  // the notifier's

    // "could not read config file <path>: <text>"
    std::string message() const { return "could not read config file " + path + ": " + text; }
    bool operator==(const WatchError&) const = default;
};

// Where the file's changes show: its folder ("." for a bare name) and its own name, which a
// path ending in "." or ".." does not have.
struct WatchedPlace {
    std::string folder;
    std::optional<std::string> name;
    bool operator==(const WatchedPlace&) const = default;
};
WatchedPlace watched_place(std::string_view path);

// The notifier's handler: one signal for every event that names the file; the notifier's
// errors and other files' events are dropped.
void notice_changes_to_the_file(const Noticed& noticed, const std::optional<std::string>& name,
                                const ThreadSender<Unit>& signals);

template <class Loaded>
using Loader = std::function<Loaded(const std::string& path)>;

// Lasts as long as the notifier in it.
template <class Loaded>
struct ConfigWatch {
    FileNotifier notifier;
    ThreadReceiver<Loaded> results;
};

// The watcher thread: waits for a change, then for a quiet period without one, loads the
// file and sends the result. Ends when the notifier or the results' receiver is gone.
template <class Loaded>
void load_when_the_file_settles(ThreadReceiver<Unit> signals, ThreadSender<Loaded> results, std::string path,
                                Loader<Loaded> load) {
    for (;;) {
        if (!signals.receive()) return;
        // Each further change starts the quiet period again: a burst costs one load.
        while (signals.receive_for(quiet_period).message) {
        }
        if (!results.send(load(path))) return;
    }
}

template <class Loaded>
Result<ConfigWatch<Loaded>, WatchError> watch(std::string path, Loader<Loaded> load);

// The forwarding thread: carries each result into the event loop until either side is gone,
// then lets go of the watch.
template <class Loaded>
void forward_the_reloads(ConfigWatch<Loaded> watch, Sender<Loaded> loop) {
    while (std::optional<Loaded> loaded = watch.results.receive()) {
        if (!loop.send(std::move(*loaded))) return;
    }
}

namespace detail {
std::string shown(std::string_view path);
}  // namespace detail

template <class Loaded>
Result<ConfigWatch<Loaded>, WatchError> watch(std::string path, Loader<Loaded> load) {
    WatchedPlace place = watched_place(path);
    auto signal_ends = thread_channel<Unit>();
    auto result_ends = thread_channel<Loaded>();

    auto watcher = Thread::spawn_detached(
        "<unnamed>", [signals = std::move(signal_ends.second), results = std::move(result_ends.first), path,
                      load = std::move(load)]() mutable {
            load_when_the_file_settles<Loaded>(std::move(signals), std::move(results), std::move(path),
                                               std::move(load));
        });
    if (!watcher) invariant_broken("failed to spawn thread");

    // Failing below drops the handler with the only signal sender, which ends the watcher.
    auto notifier = FileNotifier::create(
        [signals = std::move(signal_ends.first), name = place.name](const Noticed& noticed) {
            notice_changes_to_the_file(noticed, name, signals);
        });
    if (!notifier) return fail(WatchError{detail::shown(path), notifier.error().text()});
    if (auto watched = notifier->watch(place.folder); !watched)
        return fail(WatchError{detail::shown(place.folder), watched.error().text()});
    return ConfigWatch<Loaded>{std::move(notifier).value(), std::move(result_ends.second)};
}

}  // namespace velmora::compositor

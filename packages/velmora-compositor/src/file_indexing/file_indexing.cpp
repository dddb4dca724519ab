/*
 * Runs a detached thread that keeps an in-memory index of the files under the home directory and
 * offers snapshots of it through the Tell callback. On start it loads last session's list from the
 * index file, if there is one, and walks the home in batches while watches are placed through the
 * HomeWatcher. It then writes the list down and waits on a channel for filesystem notices and new
 * omit lists, applying appearances and removals to the index. A new omit list, or a notice that
 * events were dropped, ends the wait; the index is marked rebuilding, every watch is dropped and
 * the walk starts over. The sender returned by index_the_home feeds the same channel the
 * notifier's reports go into.
 */
#include "velmora/compositor/file_indexing/file_indexing.hpp"

#include "velmora/compositor/services/service_callbacks.hpp"

#include <malloc.h>

#include <chrono>
#include <utility>
#include <vector>

#include "velmora/host/file_index/file_changes.hpp"
#include "velmora/host/file_index/file_index.hpp"
#include "velmora/host/file_index/home_walk.hpp"
#include "velmora/host/file_index/index_file.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* file_indexing_target = "velmora_compositor::file_indexing";
// Up to 2000 paths are gathered before each handoff to index.found.
constexpr std::size_t step_size = 2000;
// During a walk an offer goes out only after a batch that ends 500 ms or more past the previous
// offer, so a launcher sees progress without one offer per batch.
constexpr auto publishing_interval = std::chrono::milliseconds(500);
// After a first notice, further messages are drained until 250 ms pass with none, so a burst is
// applied and offered once.
constexpr auto quiet_after_a_burst = std::chrono::milliseconds(250);
// While watching, the list is written to disk at most once every 300 seconds, and only when a
// burst has just been handled.
constexpr auto writing_interval = std::chrono::seconds(300);

using Clock = std::chrono::steady_clock;
using host::FileIndex;
using host::HomeWatcher;

std::string shown(const std::filesystem::path& path) { return path.string(); }

// Publishes only when take_changed reports a change. The offer carries the index's runs, shared
// through FileSearch::sharing, and whether a rebuild is under way.
void announce(FileIndex& index, const Tell& tell) {
    if (!index.take_changed()) return;
    tell(std::make_shared<const Offered>(Offered{host::FileSearch::sharing(index.runs()), index.in_rebuild()}));
}

// With no location nothing is written. A failed write is only logged, because the next start can
// still walk the home from nothing.
void write_it_down(const std::optional<std::filesystem::path>& path, const FileIndex& index) {
    if (!path) return;
    if (auto written = host::index_file::write(*path, index.files()); !written) {
        log::warn(file_indexing_target, "the file index could not be written down for the next run",
                  {log::Field::plain("err", written.error().text()), log::Field::plain("index", shown(*path))});
    }
}

// take_unwatched gives the first watch error and how many directories failed; with no error there
// is nothing to log.
void report_unwatched(HomeWatcher& watcher) {
    auto unwatched = watcher.take_unwatched();
    if (!unwatched.first) return;
    log::error(file_indexing_target,
               "directories in the home could not be watched -- check fs.inotify.max_user_watches -- so what a "
               "launcher is offered from them is what was there when they were read",
               {log::Field::plain("err", unwatched.first->text()), log::Field::plain("directories", unwatched.count)});
}

// The starting index is the saved list when it reads back. A missing file is expected and logged
// at debug; any other read error is warned about, and both start empty.
FileIndex remembered(const std::optional<std::filesystem::path>& path) {
    if (!path) {
        log::debug(file_indexing_target, "nowhere to keep a file index, so every start walks the home");
        return FileIndex();
    }
    auto read = host::index_file::read(*path);
    if (read) {
        log::debug(file_indexing_target, "a launcher has last session's list while the home is walked",
                   {log::Field::plain("files", read->size())});
        return FileIndex(std::move(read).value());
    }
    if (read.error().what == host::IndexFileError::Case::Missing) {
        log::debug(file_indexing_target, "nothing written down yet, so a launcher fills in as the home is walked",
                   {log::Field::plain("index", shown(*path))});
    } else {
        log::warn(file_indexing_target, "the file index on disk was not usable, so the home is walked from nothing",
                  {log::Field::plain("err", read.error().message()), log::Field::plain("index", shown(*path))});
    }
    return FileIndex();
}

void home_unreadable(const std::string& home, const SysError& error) {
    log::error(file_indexing_target, "the home directory could not be read, so a launcher has nothing to be offered",
               {log::Field::plain("err", error.text()), log::Field::plain("home", home)});
}

// The notifier and the directory source that puts its watches; dropping it ends every watch
// and the notifier's thread.
struct Watching {
    std::unique_ptr<FileNotifier> notifier;
    HomeWatcher directory;
};

// The notifier's callback wraps each report as Heard::Watch and sends it into the index thread's
// channel. The HomeWatcher holds a raw pointer to the notifier, which stays valid because Watching
// owns both.
std::optional<Watching> watch_the_home(const std::string& home, const ThreadSender<Heard>& sender) {
    auto notifier = FileNotifier::create([sender](const Noticed& report) { sender.send(Heard{Heard::Watch{report}}); });
    if (!notifier) {
        log::error(file_indexing_target, "the home directory cannot be watched, so what a launcher is offered is what was there at startup",
                   {log::Field::plain("err", notifier.error().text()), log::Field::plain("home", home)});
        return std::nullopt;
    }
    // The notifier moves into a unique_ptr first, so its address does not change when the Watching
    // that holds it is moved.
    auto owned = std::make_unique<FileNotifier>(std::move(notifier).value());
    FileNotifier* watcher = owned.get();
    return Watching{std::move(owned), HomeWatcher([watcher](const std::string& folder) {
                        return watcher->watch(folder, FileNotifier::Interest::Names);
                    })};
}

// False when the home could not be read.
bool walk_the_home(host::Directory& directory, const std::string& home, const config::Omit& omit, FileIndex& index,
                   const Tell& tell) {
    // The walk reads through whichever directory source it is given: keep_the_index passes the
    // watcher when watches work, and a plain RealDirectory when they do not.
    auto walk = host::Walk::create(directory, home, omit);
    if (!walk) {
        home_unreadable(home, walk.error());
        return false;
    }
    const auto started = Clock::now();
    auto published = started;
    for (;;) {
        std::vector<std::string> step;
        // A batch fills until it holds 2000 paths or the walk runs out.
        while (step.size() < step_size) {
            auto path = walk->next();
            if (!path) break;
            step.push_back(std::move(*path));
        }
        // An empty batch means the walk is exhausted.
        if (step.empty()) break;
        index.found(std::move(step));
        // For example, a walk whose batches take 1.2 s in all publishes after the first batch
        // ending past 0.5 s and again past 1.0 s, then once more after built.
        if (Clock::now() - published >= publishing_interval) {
            announce(index, tell);
            published = Clock::now();
        }
    }
    // The closing offer is sent after built regardless of the interval, so the finished index is
    // always offered.
    index.built();
    announce(index, tell);
    log::debug(file_indexing_target, "the home directory is indexed",
               {log::Field::plain("files", index.size()),
                log::Field::plain("took_ms", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count())});
    return true;
}

// Change paths are relative to home and are joined with a single slash; for example "/home/a" and
// "docs" give "/home/a/docs", as does "/home/a/".
void appeared(const std::string& home, std::string path, HomeWatcher& watcher, const config::Omit& omit,
              FileIndex& index) {
    const std::string full = home.ends_with('/') ? home + path : home + "/" + path;
    std::error_code error;
    // symlink_status does not follow links, so a link to a directory is indexed as a single entry.
    // An error reading the status leaves a non-directory type, and the path is still recorded.
    if (std::filesystem::symlink_status(full, error).type() == std::filesystem::file_type::directory) {
        // What was made inside before its watch existed is found now.
        if (auto walk = host::Walk::below(watcher, home, full, omit)) {
            std::vector<std::string> found;
            while (auto under = walk->next()) found.push_back(std::move(*under));
            index.found(std::move(found));
        }
    }
    index.appeared(std::move(path));
}

// The two reasons hold_it_current returns for walking the home again.
enum class Again { NewOmit, DroppedNotices };

struct FileIndexingReason {
    Again why;
    std::optional<config::Omit> omit;
};

// Blocks for one message, then drains more until a 250 ms quiet spell. In that burst the last omit
// change wins, and notices are applied with the omit list in force. After each burst it reports
// unwatched directories, offers the index and may write it down. It returns only once a burst has
// brought a new omit list or a rescan flag.
FileIndexingReason hold_it_current(const std::string& home, const std::optional<std::filesystem::path>& path, Watching& watching,
                       const config::Omit& omit, FileIndex& index, ThreadReceiver<Heard>& receiver, const Tell& tell) {
    auto written = Clock::now();
    for (;;) {
        std::optional<Heard> heard = receiver.receive();
        // receive yields nothing only when every sender is gone. The index thread keeps its own
        // sender in keep_the_index, so an empty receive breaks an invariant.
        check(heard.has_value(), "the file index keeps a sender of its own");
        std::optional<config::Omit> pending;
        bool rescan = false;
        while (heard) {
            if (auto* changed = std::get_if<Heard::Omit>(&heard->what)) {
                pending = *changed->omit;
            } else if (const auto* error = std::get_if<SysError>(&std::get<Heard::Watch>(heard->what).report)) {
                log::warn(file_indexing_target, "a filesystem watch reported a problem", {log::Field::plain("err", error->text())});
            } else {
                const auto& notice = std::get<FileEvent>(std::get<Heard::Watch>(heard->what).report);
                rescan = rescan || notice.rescan;
                for (auto& change : host::file_changes::changes(notice, home, omit)) {
                    if (change.kind == host::Change::Kind::Appeared) {
                        appeared(home, std::move(change.path), watching.directory, omit, index);
                    } else {
                        index.vanished(change.path);
                    }
                }
            }
            heard = receiver.receive_for(quiet_after_a_burst).message;
        }
        report_unwatched(watching.directory);
        announce(index, tell);
        if (Clock::now() - written >= writing_interval) {
            write_it_down(path, index);
            written = Clock::now();
        }
        // A new omit list is checked before a rescan, since the walk it starts also makes up for
        // dropped events.
        if (pending) return {Again::NewOmit, std::move(pending)};
        if (rescan) return {Again::DroppedNotices, std::nullopt};
    }
}

}  // namespace

// Loops for the life of the thread. It returns when the home cannot be opened, when a walk fails,
// or after one unwatched walk when no notifier can be made.
void keep_the_index(std::string home, std::optional<std::filesystem::path> index_path, config::Omit omit,
                    ThreadSender<Heard> sender, ThreadReceiver<Heard> receiver, const Tell& tell) {
    FileIndex index = remembered(index_path);
    for (;;) {
        // This check runs on every round, so a home that becomes unreadable before a new walk ends
        // the thread.
        if (auto listed = host::home_walk::opened(home); !listed) {
            home_unreadable(home, listed.error());
            return;
        }
        // The remembered list is offered before walking, so a launcher has something at once.
        announce(index, tell);
        std::optional<Watching> watching = watch_the_home(home, sender);
        // Without a notifier there is a single walk, with no later updates, and the thread ends.
        if (!watching) {
            host::RealDirectory real;
            if (walk_the_home(real, home, omit, index, tell)) write_it_down(index_path, index);
            return;
        }
        const bool walked = walk_the_home(watching->directory, home, omit, index, tell);
        report_unwatched(watching->directory);
        if (!walked) return;
        write_it_down(index_path, index);
        // The walk's batches and the list just written are freed: their pages go back, after the
        // index is offered, so that waits for none of it.
        ::malloc_trim(0);
        FileIndexingReason again = hold_it_current(home, index_path, *watching, omit, index, receiver, tell);
        if (again.why == Again::NewOmit) {
            log::info(file_indexing_target, "the desk's config moved `files.omit`, so the home is being walked again");
            omit = std::move(*again.omit);
        } else {
            log::debug(file_indexing_target, "the kernel dropped filesystem events, so the home is being walked again");
        }
        // The index is marked rebuilding and the watches are dropped, so the next walk places
        // fresh ones under the new rules.
        index.rebuilding();
        watching.reset();
    }
}

// A copy of the sender goes into the thread so its channel never runs dry of senders, and another
// copy is returned to the caller. The receiver moves into the thread, and the index file's
// location is looked up there.
ThreadSender<Heard> index_the_home(const std::string& home, config::Omit omit, Tell tell) {
    auto ends = thread_channel<Heard>();
    ThreadSender<Heard> sender = std::move(ends.first);
    auto started = Thread::spawn_detached(
        "<unnamed>", [home, omit = std::move(omit), sender, receiver = std::move(ends.second),
                      tell = std::move(tell)]() mutable {
            auto index = host::index_location::index_file(read_the_environment);
            keep_the_index(std::move(home), std::move(index), std::move(omit), std::move(sender), std::move(receiver),
                           tell);
        });
    // Failing to spawn the thread breaks an invariant.
    if (!started) invariant_broken("failed to spawn thread");
    return sender;
}

}  // namespace velmora::compositor

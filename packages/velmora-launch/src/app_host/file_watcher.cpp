/*
 * Runs one background thread that reads inotify events for the folders given to watch(), and hands
 * each event or error to a handler. create() opens a nonblocking inotify descriptor and a stop
 * pipe, then starts the thread on the State. The State is on the heap, so its address stays the
 * same when the FileWatcher moves. The thread polls both descriptors and maps each event's watch
 * descriptor to its folder through the mutex-guarded map. It then joins that folder with the
 * event's name. Destroying the State writes to the pipe, so the loop leaves poll and returns.
 */
#include "velmora/launch/app_host/file_watcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "velmora/owned_fd.hpp"
#include "velmora/thread.hpp"

namespace velmora::launch::app_host {

struct FileWatcher::State {
    OwnedFd inotify;
    OwnedFd stop_read;
    OwnedFd stop_write;
    Handler handler;
    std::mutex lock;  // guards folders, which watch() adds to while the thread reads
    std::map<int, std::filesystem::path> folders;
    std::optional<Thread> thread;

    // Wakes the watch loop through the stop pipe before the thread is reset, since the loop
    // otherwise blocks in poll with no timeout. stop_write is invalid only when create() failed
    // before the pipe existed.
    ~State() {
        const char byte = 0;
        if (stop_write.valid()) [[maybe_unused]] ssize_t n = ::write(stop_write.get(), &byte, 1);
        thread.reset();
    }
};

namespace {

// IN_ONLYDIR makes inotify_add_watch fail on a path that is not a directory, so only folders get
// watched.
constexpr std::uint32_t interest =
    IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR;

// Bits are tested in a fixed order, so a mask with several bits takes the first match: IN_CREATE
// beats modification, which beats IN_DELETE. Moves in or out count as Modify.
FileEvent::Kind kind_of(std::uint32_t mask) {
    if (mask & IN_CREATE) return FileEvent::Kind::Create;
    if (mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO)) return FileEvent::Kind::Modify;
    if (mask & IN_DELETE) return FileEvent::Kind::Remove;
    if (mask & (IN_ACCESS | IN_OPEN | IN_CLOSE)) return FileEvent::Kind::Access;
    return FileEvent::Kind::Other;
}

// Returns once the stop pipe is readable or poll fails with something other than EINTR. Read
// errors other than EINTR and EAGAIN go to the handler, but the loop carries on; EAGAIN can occur
// because the descriptor is nonblocking.
void watch_loop(FileWatcher::State& state) {
    // Aligned for inotify_event so the casts below read headers at aligned offsets.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        pollfd ready[2] = {{state.inotify.get(), POLLIN, 0}, {state.stop_read.get(), POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            state.handler(SysError::last());
            return;
        }
        // Stopping takes priority: events still queued on the inotify descriptor are left unread.
        if (ready[1].revents != 0) return;
        const ssize_t n = ::read(state.inotify.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN) state.handler(SysError::last());
            continue;
        }
        // Each record is a header plus len bytes of padded name. Advancing by
        // sizeof(inotify_event) + len lands on the next header, and doing so before any continue
        // keeps a skipped record from stalling the walk.
        for (const char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            // An overflow means the kernel dropped events; it has no folder to look up, so it is
            // reported as EOVERFLOW.
            if (event->mask & IN_Q_OVERFLOW) {
                state.handler(SysError(EOVERFLOW));
                continue;
            }
            std::filesystem::path folder;
            {
                // watch() holds this lock across inotify_add_watch and the map insert. An event
                // for a new watch that is read early therefore waits here until its folder is
                // recorded. The lock is released before the handler runs.
                std::lock_guard hold(state.lock);
                const auto found = state.folders.find(event->wd);
                // Events for a descriptor the map doesn't know are dropped.
                if (found == state.folders.end()) continue;
                folder = found->second;
            }
            // A nonzero len names an entry inside the folder; with len 0 the event concerns the
            // folder itself.
            FileEvent noticed{kind_of(event->mask), event->len > 0 ? folder / event->name : folder};
            state.handler(noticed);
        }
    }
}

}  // namespace

FileWatcher::FileWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileWatcher::FileWatcher(FileWatcher&&) noexcept = default;
FileWatcher& FileWatcher::operator=(FileWatcher&&) noexcept = default;
FileWatcher::~FileWatcher() = default;

// Each early failure returns before any thread starts, and the OwnedFd members close whatever was
// opened. The thread gets a raw pointer to the heap State, which stays valid after the unique_ptr
// moves into the FileWatcher.
Result<FileWatcher, SysError> FileWatcher::create(Handler handler) {
    auto state = std::make_unique<State>();
    state->handler = std::move(handler);
    state->inotify = OwnedFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!state->inotify.valid()) return fail(SysError::last());
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(SysError::last());
    state->stop_read = OwnedFd(ends[0]);
    state->stop_write = OwnedFd(ends[1]);
    State* shared = state.get();
    auto thread = Thread::spawn("velmora-app-host-watch", [shared] { watch_loop(*shared); });
    if (!thread) return fail(thread.error());
    state->thread.emplace(std::move(thread).value());
    return FileWatcher(std::move(state));
}

// Adding a folder that is already watched gives back the same descriptor, so its map entry is
// overwritten rather than duplicated.
Result<Unit, SysError> FileWatcher::watch(const std::filesystem::path& folder) {
    std::lock_guard hold(state_->lock);
    const int wd = ::inotify_add_watch(state_->inotify.get(), folder.c_str(), interest);
    if (wd < 0) return fail(SysError::last());
    state_->folders[wd] = folder;
    return Unit{};
}

}  // namespace velmora::launch::app_host

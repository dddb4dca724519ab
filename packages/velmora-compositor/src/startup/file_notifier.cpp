/*
 * Watches folders with inotify and reports changes to a handler from a reader thread of its own.
 * create opens a non-blocking inotify descriptor and an eventfd used to stop, then starts the
 * thread; watch adds folders, recording each watch descriptor's path in a map that the reader also
 * uses, so both take the same mutex. The reader turns each kernel event back into a full path,
 * joins the two halves of a rename by cookie, and forgets the watches under a folder that has been
 * moved away. The handler is called on the reader thread, for events and for the error that ends
 * the thread. Destroying the notifier signals the eventfd and joins the reader.
 */
#include "velmora/compositor/startup/file_notifier.hpp"

#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "velmora/owned_fd.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor {

namespace {

// The first matching bit decides, so an event that carries both IN_CREATE and IN_MODIFY counts as
// Created.
host::NoticeKind kind_of(std::uint32_t mask) {
    if (mask & IN_CREATE) return host::NoticeKind::Created;
    if (mask & (IN_DELETE | IN_DELETE_SELF)) return host::NoticeKind::Removed;
    if (mask & IN_MOVED_FROM) return host::NoticeKind::RenamedFrom;
    if (mask & IN_MOVED_TO) return host::NoticeKind::RenamedTo;
    if (mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) return host::NoticeKind::Modified;
    return host::NoticeKind::Other;
}

}  // namespace

// Kept on the heap so the reader thread's pointer to it stays valid when the FileNotifier is
// moved.
struct FileNotifier::State {
    OwnedFd inotify;
    OwnedFd stop;
    Handler handler;
    std::mutex lock;
    // Written by watch on the caller's thread and read by the reader, always under lock.
    std::map<int, std::string> folders;  // by watch descriptor
    std::optional<Thread> reader;
    // A rename's old half, waiting for its new half, which the kernel queues right after it.
    std::optional<std::pair<std::uint32_t, FileEvent>> moved_from;

    // When a reader was started, writing 1 to the eventfd wakes its poll and returns it; resetting
    // the thread then joins it before the descriptors close.
    ~State() {
        if (!reader) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(stop.get(), &one, sizeof one);
        reader.reset();  // joins
    }

    void read_events() {
        // Room for 16 events, each at its longest, with a name of NAME_MAX bytes and a terminator.
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        pollfd waits[2] = {{inotify.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        for (;;) {
            // poll waits without a timeout; an interrupted wait is retried, and any other failure
            // goes to the handler and ends the thread.
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                handler(SysError::last());
                return;
            }
            // The stop descriptor is checked before reading, so a stop is honoured even while
            // inotify still has events queued.
            if (waits[1].revents) return;
            const ssize_t got = ::read(inotify.get(), buffer, sizeof buffer);
            if (got < 0) {
                // EAGAIN is possible because the inotify descriptor is non-blocking and another
                // wake may already have drained it.
                if (errno == EINTR || errno == EAGAIN) continue;
                handler(SysError::last());
                return;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Each record is a header followed by len bytes of name, so the next record starts
                // that far on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                offer(*event);
            }
            // A half without its pair moved from or to somewhere unwatched.
            flush_the_old_half();
        }
    }

    void flush_the_old_half() {
        // The unpaired half goes out alone, with the RenamedFrom kind kind_of gave it.
        if (moved_from) handler(std::exchange(moved_from, std::nullopt)->second);
    }

    // Stops watching the folder and every folder under it; the caller holds the lock.
    void forget_under(const std::string& folder) {
        // The trailing slash keeps a folder /a/b from also matching a sibling /a/bc.
        const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
        for (auto it = folders.begin(); it != folders.end();) {
            if (it->second == folder || it->second.starts_with(prefix)) {
                ::inotify_rm_watch(inotify.get(), it->first);
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
    }

    void offer(const inotify_event& event) {
        // On overflow, the pending half goes out first, then an event with no paths, kind Other
        // and its third field true.
        if (event.mask & IN_Q_OVERFLOW) {
            flush_the_old_half();
            handler(FileEvent{{}, host::NoticeKind::Other, true});
            return;
        }
        std::string path;
        {
            std::lock_guard hold(lock);
            auto found = folders.find(event.wd);
            // Events for descriptors no longer in the map, such as those forget_under removed, are
            // dropped.
            if (found == folders.end()) return;
            path = found->second;
            // IN_IGNORED says the kernel has dropped the watch, so its path is dropped too and
            // nothing is reported.
            if (event.mask & IN_IGNORED) {
                folders.erase(found);
                return;
            }
            if (event.len > 0 && event.name[0] != '\0') {
                if (!path.ends_with('/')) path += '/';
                path += event.name;
            }
            // A folder moved away takes its sub-watches with it, since their recorded paths no
            // longer hold.
            if ((event.mask & IN_MOVED_FROM) && (event.mask & IN_ISDIR)) forget_under(path);
        }
        FileEvent notice{{std::move(path)}, kind_of(event.mask)};
        // A move-to whose cookie matches the waiting move-from becomes one Renamed event with the
        // old path first and the new second.
        if ((event.mask & IN_MOVED_TO) && moved_from && moved_from->first == event.cookie) {
            FileEvent pair = std::move(moved_from->second);
            moved_from.reset();
            pair.paths.push_back(std::move(notice.paths.front()));
            pair.kind = host::NoticeKind::Renamed;
            handler(pair);
            return;
        }
        // Any other event flushes a waiting half first, so events reach the handler in kernel
        // order.
        flush_the_old_half();
        if (event.mask & IN_MOVED_FROM) {
            // A move-from waits for its pair; at most one half waits at a time.
            moved_from.emplace(event.cookie, std::move(notice));
            return;
        }
        handler(notice);
    }
};

FileNotifier::FileNotifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileNotifier::FileNotifier(FileNotifier&&) noexcept = default;
FileNotifier& FileNotifier::operator=(FileNotifier&&) noexcept = default;

FileNotifier::~FileNotifier() = default;

Result<FileNotifier, SysError> FileNotifier::create(Handler handler) {
    auto state = std::make_unique<State>();
    state->inotify = OwnedFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!state->inotify.valid()) return fail(SysError::last());
    state->stop = OwnedFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!state->stop.valid()) return fail(SysError::last());
    state->handler = std::move(handler);
    // The thread gets a plain pointer; State outlives it because State's destructor joins it.
    State* shared = state.get();
    auto reader = Thread::spawn("<unnamed>", [shared] { shared->read_events(); });
    if (!reader) return fail(reader.error());
    state->reader.emplace(std::move(reader).value());
    return FileNotifier(std::move(state));
}

Result<Unit, SysError> FileNotifier::watch(const std::string& folder, Interest interest) {
    constexpr std::uint32_t names = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;
    constexpr std::uint32_t everything =
        names | IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
    // Names watches only name changes in a folder, refusing non-folders and symlinks and skipping
    // children already unlinked; otherwise content, attribute and self events are watched too.
    const std::uint32_t mask = interest == Interest::Names ? names | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK
                                                           : everything;
    // The lock is held across inotify_add_watch and the insert, so the reader cannot look up the
    // new descriptor before its path is recorded.
    std::lock_guard hold(state_->lock);
    const int wd = ::inotify_add_watch(state_->inotify.get(), folder.c_str(), mask);
    if (wd < 0) return fail(SysError::last());
    // Adding a folder the kernel already watches returns the same descriptor, which is simply
    // recorded again.
    state_->folders[wd] = folder;
    return Unit{};
}

}  // namespace velmora::compositor

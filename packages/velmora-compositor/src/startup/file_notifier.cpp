#include "velmora/compositor/startup/file_notifier.hpp"

#include <cerrno>
#include <climits>
#include <map>
#include <optional>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "velmora/owned_fd.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor {

struct FileNotifier::State {
    OwnedFd inotify;
    OwnedFd stop;
    Handler handler;
    std::mutex lock;
    std::map<int, std::string> folders;  // by watch descriptor
    std::optional<Thread> reader;

    ~State() {
        if (!reader) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(stop.get(), &one, sizeof one);
        reader.reset();  // joins
    }

    void read_events() {
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        pollfd waits[2] = {{inotify.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                handler(SysError::last());
                return;
            }
            if (waits[1].revents) return;
            const ssize_t got = ::read(inotify.get(), buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                handler(SysError::last());
                return;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                offer(*event);
            }
        }
    }

    void offer(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            handler(SysError(EOVERFLOW));
            return;
        }
        std::string folder;
        {
            std::lock_guard hold(lock);
            auto found = folders.find(event.wd);
            if (found == folders.end()) return;
            folder = found->second;
            if (event.mask & IN_IGNORED) folders.erase(found);
        }
        if (event.mask & IN_IGNORED) return;
        std::string path = folder;
        if (event.len > 0 && event.name[0] != '\0') {
            if (!path.ends_with('/')) path += '/';
            path += event.name;
        }
        handler(FileEvent{{std::move(path)}});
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
    State* shared = state.get();
    auto reader = Thread::spawn("<unnamed>", [shared] { shared->read_events(); });
    if (!reader) return fail(reader.error());
    state->reader.emplace(std::move(reader).value());
    return FileNotifier(std::move(state));
}

Result<Unit, SysError> FileNotifier::watch(const std::string& folder) {
    constexpr std::uint32_t changes = IN_ATTRIB | IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    std::lock_guard hold(state_->lock);
    const int wd = ::inotify_add_watch(state_->inotify.get(), folder.c_str(), changes);
    if (wd < 0) return fail(SysError::last());
    state_->folders[wd] = folder;
    return Unit{};
}

}  // namespace velmora::compositor

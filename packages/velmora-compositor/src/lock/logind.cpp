/*
 * Listens to logind on the system bus from a detached thread, so the desk can lock before the
 * machine sleeps or when its session is asked to lock. The thread opens the bus and subscribes to
 * the manager's PrepareForSleep and the session's Lock signals. It takes a delay inhibitor and
 * posts it to the loop, then waits on a Stream: a sleep posts GoingToSleep, and a wake takes and
 * posts a fresh inhibitor. A Lock signal posts AskedToLock straight from its handler. Each Stream
 * ends when the handler holding its EndsTheStream is dropped, which wakes the listener and lets it
 * finish.
 */
#include "velmora/compositor/lock/logind.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/log.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor::logind {

namespace {

constexpr const char* target = "velmora_compositor::logind";
constexpr const char* destination = "org.freedesktop.login1";
constexpr const char* manager_path = "/org/freedesktop/login1";
constexpr const char* manager = "org.freedesktop.login1.Manager";
constexpr const char* session = "org.freedesktop.login1.Session";

// Signals of one subscription, waited for on a listener thread. The stream ends when the
// subscription's handler is dropped, which the bus connection does when it closes.
class Stream {
public:
    void push(dbus::Message message) {
        std::lock_guard hold(mutex_);
        queue_.push_back(std::move(message));
        // Each push wakes the waiting listener; messages queue in arrival order.
        ready_.notify_all();
    }
    void end() {
        std::lock_guard hold(mutex_);
        ended_ = true;
        ready_.notify_all();
    }
    // The next signal, or none once the stream ended.
    std::optional<dbus::Message> next() {
        std::unique_lock hold(mutex_);
        ready_.wait(hold, [this] { return !queue_.empty() || ended_; });
        // Queued signals are still handed out after the end; only an empty, ended stream gives
        // none.
        if (queue_.empty()) return std::nullopt;
        dbus::Message message = std::move(queue_.front());
        queue_.pop_front();
        return message;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<dbus::Message> queue_;
    bool ended_ = false;
};

// Ends its stream when the handler holding it goes.
class EndsTheStream {
public:
    explicit EndsTheStream(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}
    EndsTheStream(const EndsTheStream&) = delete;
    EndsTheStream& operator=(const EndsTheStream&) = delete;
    ~EndsTheStream() { stream_->end(); }

private:
    std::shared_ptr<Stream> stream_;
};

std::string rule(const std::string& path, const char* interface, const char* member) {
    // A match rule for one signal member on one object path and interface.
    return "type='signal',path='" + path + "',interface='" + interface + "',member='" + member + "'";
}

// What outlives the sleep listener's own work: the bus and the session's Lock subscription.
struct Listening {
    std::optional<dbus::Connection> bus;
    std::optional<dbus::Subscription> locks;
    std::shared_ptr<Stream> lock_stream;
};

Result<Unit, dbus::Error> listen_for_locks(Listening& listening, const Post& post) {
    // Asks logind for the session of this process's pid; the object path in the reply names the
    // session whose Lock signal is followed.
    auto answer = listening.bus->call(dbus::MethodCall{.destination = destination,
                                                       .path = manager_path,
                                                       .interface = manager,
                                                       .member = "GetSessionByPID",
                                                       .body = dbus::pack(static_cast<std::uint32_t>(::getpid()))});
    if (!answer) return fail(std::move(answer).error());
    auto path = answer->read<dbus::ObjectPath>();
    if (!path) return fail(std::move(path).error());
    auto stream = std::make_shared<Stream>();
    // The handler posts directly; the stream it carries only tells the listener when the
    // subscription ends.
    auto subscribed = listening.bus->subscribe(
        rule(std::get<0>(*path).value, session, "Lock"),
        [post, ends = std::make_shared<EndsTheStream>(stream)](const dbus::Message&) {
            post(message::AskedToLock{});
        });
    if (!subscribed) return fail(std::move(subscribed).error());
    listening.locks.emplace(std::move(subscribed).value());
    // Kept so the listener can wait on it after the sleep loop ends.
    listening.lock_stream = std::move(stream);
    return Unit{};
}

Result<Unit, dbus::Error> hear_sleeps(Listening& listening, const Post& post) {
    auto bus = dbus::Connection::open(dbus::Bus::System, "logind");
    if (!bus) return fail(std::move(bus).error());
    listening.bus.emplace(std::move(bus).value());
    auto sleeps = std::make_shared<Stream>();
    auto subscribed = listening.bus->subscribe(
        rule(manager_path, manager, "PrepareForSleep"),
        [sleeps, ends = std::make_shared<EndsTheStream>(sleeps)](const dbus::Message& signal) {
            // Sleep signals are queued for the loop below rather than handled in the handler.
            sleeps->push(signal);
        });
    if (!subscribed) return fail(std::move(subscribed).error());
    // Held until this function returns, which keeps the sleep subscription alive through the loop
    // below.
    const dbus::Subscription prepare_for_sleep = std::move(subscribed).value();
    // Not hearing the session only costs lock-session; sleep handling goes on.
    if (auto locks = listen_for_locks(listening, post); !locks) {
        log::warn(target, "this desktop does not hear its logind session, so `loginctl lock-session` does not lock it",
                  {log::Field::plain("why", locks.error().text())});
    }
    auto inhibitor = inhibit(*listening.bus);
    if (!inhibitor) return fail(std::move(inhibitor).error());
    // Taken before the first sleep signal; while its descriptor is held, logind delays sleeping.
    post(message::HoldingOffSleep{std::move(inhibitor).value()});
    // The loop ends when the stream ends or a signal cannot be read as a bool.
    while (auto signal = sleeps->next()) {
        auto sleeping = signal->read<bool>();
        if (!sleeping) return fail(std::move(sleeping).error());
        // A true signal only posts GoingToSleep; a false one, after waking, takes and posts a new
        // inhibitor.
        if (std::get<0>(*sleeping)) {
            post(message::GoingToSleep{});
            continue;
        }
        auto again = inhibit(*listening.bus);
        if (!again) return fail(std::move(again).error());
        post(message::HoldingOffSleep{std::move(again).value()});
    }
    return Unit{};
}

}  // namespace

Result<OwnedFd, dbus::Error> inhibit(dbus::Connection& bus) {
    // Asks for a delay lock on sleep; the answer carries the lock as a file descriptor.
    auto answer = bus.call(dbus::MethodCall{.destination = destination,
                                            .path = manager_path,
                                            .interface = manager,
                                            .member = "Inhibit",
                                            .body = dbus::pack(std::string("sleep"), std::string(who),
                                                               std::string(why), std::string("delay"))});
    if (!answer) return fail(std::move(answer).error());
    auto fd = answer->read<dbus::UnixFd>();
    if (!fd) return fail(std::move(fd).error());
    // Duplicated into a close-on-exec descriptor that this OwnedFd owns; a failure is reported
    // from errno.
    const int own = ::fcntl(std::get<0>(*fd).get(), F_DUPFD_CLOEXEC, 0);
    if (own < 0) return fail(dbus::Error::from_errno(errno));
    return OwnedFd(own);
}

void listen(Post post) {
    auto started = Thread::spawn_detached("logind sleep listener", [post = std::move(post)] {
        Listening listening;
        auto heard = hear_sleeps(listening, post);
        // A clean return means the sleep stream ended, which is taken as the bus closing.
        const std::string why = heard ? "the system bus closed" : heard.error().text();
        log::warn(target, "this desktop does not hear logind, so it does not lock before the machine sleeps",
                  {log::Field::plain("why", why)});
        // The session's Lock signals are still heard until the bus closes.
        if (listening.lock_stream) {
            // Drains the lock stream until its subscription's handler is dropped; Lock signals
            // keep posting meanwhile.
            while (listening.lock_stream->next()) {
            }
        }
        listening.locks.reset();
    });
    // With no thread, nothing from logind is heard, and that is only logged.
    if (!started) {
        log::warn(target, "this desktop does not hear logind, so it does not lock before the machine sleeps",
                  {log::Field::plain("why", started.error().text())});
    }
}

}  // namespace velmora::compositor::logind

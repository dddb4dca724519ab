#pragma once
// A bus connection with its own thread. sd-bus is not thread safe, so every use of the
// connection runs on that thread: calls from other threads are queued to it and waited for,
// calls from handlers (which run on it) run at once. Method handlers, reply callbacks and
// signal handlers run on it too and must not block; a handler that has to wait moves its
// Invocation elsewhere and answers later. Dropping the connection stops the thread: waiting
// callers then get the error Disconnected.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/dbus/error.hpp"
#include "velmora/dbus/interface.hpp"
#include "velmora/dbus/message.hpp"
#include "velmora/result.hpp"
#include "velmora/thread.hpp"

namespace velmora::dbus {

namespace detail {
struct OpenedBus;
}  // namespace detail

enum class Bus { Session, System };

// The flags of RequestName.
enum class NameFlags : uint32_t {
    None = 0,
    AllowReplacement = 1,
    ReplaceExisting = 2,
    DoNotQueue = 4,
};

constexpr NameFlags operator|(NameFlags a, NameFlags b) {
    return static_cast<NameFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// The bus's answer to RequestName.
enum class RequestNameReply : uint32_t {
    PrimaryOwner = 1,
    InQueue = 2,
    Exists = 3,
    AlreadyOwner = 4,
};

struct NameOwnerChange {
    std::string name;
    std::string old_owner;  // empty: the name was free
    std::string new_owner;  // empty: the name is free now
};

// A match rule and its handler; dropping it removes both.
class Subscription {
public:
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

private:
    friend class Connection;
    Subscription(std::shared_ptr<detail::Core> core, uint64_t id);
    void release();

    std::shared_ptr<detail::Core> core_;
    uint64_t id_ = 0;
};

// The messages matching a rule, kept in order of arrival until taken; dropping the queue
// removes the rule (without waiting for the bus to confirm it).
class SignalQueue {
public:
    SignalQueue(SignalQueue&&) noexcept = default;
    SignalQueue& operator=(SignalQueue&&) noexcept = default;

    // The next message, waiting for as long as it takes. None once the connection has ended
    // and every message before the end was taken; an error once more messages waited untaken
    // than the queue holds (those that came later were lost).
    Result<std::optional<Message>, Error> next();

private:
    friend class Connection;
    // What the connection's thread and the taker share.
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Message> messages;
        std::size_t bound = 0;
        bool ended = false;
        bool overflowed = false;
    };
    SignalQueue(std::shared_ptr<Shared> shared, Subscription subscription)
        : shared_(std::move(shared)), subscription_(std::move(subscription)) {}

    std::shared_ptr<Shared> shared_;
    Subscription subscription_;
};

class Connection {
public:
    // The session bus (DBUS_SESSION_BUS_ADDRESS) or the system bus (DBUS_SYSTEM_BUS_ADDRESS,
    // else the standard socket). The thread is named `thread_name` in panic reports.
    // `calls` bounds every method call made with Timeout::standard(), the bus's own AddMatch
    // calls included.
    static Result<Connection, Error> open(Bus bus, std::string thread_name = "dbus",
                                          Timeout calls = Timeout::standard());
    // A bus at a D-Bus address ("unix:path=/run/...").
    static Result<Connection, Error> open_address(const std::string& address,
                                                  std::string thread_name = "dbus",
                                                  Timeout calls = Timeout::standard());

    Connection(Connection&& other) noexcept = default;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Must not run on the connection's own thread.
    ~Connection();

    const std::string& unique_name() const;
    // False once the bus has gone or the connection was dropped.
    bool is_open() const;
    // Runs once, on the connection's thread, when the connection ends for whatever reason;
    // at once on the calling thread when it already has.
    void when_closed(std::function<void()> action);

    Result<RequestNameReply, Error> request_name(const std::string& name, NameFlags flags);

    // Waits for the reply; an error reply is the error. On the connection's own thread the
    // wait holds up everything else the connection serves.
    Result<Message, Error> call(MethodCall call, Timeout timeout = Timeout::standard());
    // `on_reply` runs once on the connection's thread (on the calling thread when the
    // connection has already closed).
    void call_async(MethodCall call, std::function<void(Result<Message, Error>)> on_reply,
                    Timeout timeout = Timeout::standard());

    // Sends the call flagged as expecting no reply and returns once it is queued: the peer
    // answers nothing, and a peer that never answers holds nobody up.
    Result<Unit, Error> call_no_reply(MethodCall call);

    Result<Unit, Error> emit(Signal signal);

    // Serves `interface` at `path`. False, and nothing changes, when the path already has an
    // interface of that name.
    Result<bool, Error> add_interface(const std::string& path, Interface interface);
    // False when the path has no interface of that name. The object leaves the bus with its
    // last interface.
    Result<bool, Error> remove_interface(const std::string& path, const std::string& interface);

    // Once this returns, every message matching the rule reaches `handler`.
    Result<Subscription, Error> subscribe(const std::string& match_rule,
                                          std::function<void(const Message&)> handler);
    // The same as a queue to be read from another thread: once this returns, every matching
    // message is kept, up to `bound` of them untaken.
    Result<SignalQueue, Error> queue(const std::string& match_rule, std::size_t bound = 4096);
    // NameOwnerChanged from the bus, for one name or (empty) for every name. Signals whose
    // body is not three strings are ignored.
    Result<Subscription, Error> watch_name_owner(std::function<void(const NameOwnerChange&)> handler,
                                                 const std::string& name = "");

private:
    Connection(std::shared_ptr<detail::Core> core, Thread thread);
    static Result<Connection, Error> start(detail::OpenedBus bus, std::string thread_name, Timeout calls);
    void stop();

    std::shared_ptr<detail::Core> core_;
    Thread thread_;
};

}  // namespace velmora::dbus

#pragma once
// What a connection's bridge shares with the threads it starts: its hooks, the running table
// of requests that live on after their answer, and the cached bus connections. Every entry of
// the table carries a token of its own, so a thread finishing late never mistakes a later
// request that reused the id for its own.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "velmora/dbus/connection.hpp"
#include "velmora/host/system/system.hpp"
#include "velmora/log_burst.hpp"

namespace velmora::host {

// Bytes for a process's input, in order; closing lets the writer finish what is queued.
class InputQueue {
public:
    // Never waits. False when the bytes would take what is queued past
    // `process_input_bound`: they are dropped and the queue closes, as if its sender went.
    // Bytes for a closed queue or a writer that stopped are dropped without a word.
    [[nodiscard]] bool push(std::string bytes);
    void close();
    // The next bytes, or none once closed and drained.
    std::optional<std::string> next();
    // The writer stops (the process closed its input): what is queued and pushed later goes.
    void stopped();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> queued_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    bool stopped_ = false;
};

// The sending end of an input queue: dropping it closes the queue.
class InputSender {
public:
    explicit InputSender(std::shared_ptr<InputQueue> queue) : queue_(std::move(queue)) {}
    InputSender(InputSender&& other) noexcept = default;
    InputSender& operator=(InputSender&& other) noexcept {
        if (this != &other) {
            close();
            queue_ = std::move(other.queue_);
        }
        return *this;
    }
    ~InputSender() { close(); }
    InputQueue& queue() { return *queue_; }

private:
    void close() {
        if (queue_) queue_->close();
        queue_.reset();
    }
    std::shared_ptr<InputQueue> queue_;
};

// Runs once when dropped: a listener leaving its set.
class Leaving {
public:
    explicit Leaving(std::function<void()> leave) : leave_(std::move(leave)) {}
    Leaving(Leaving&& other) noexcept : leave_(std::exchange(other.leave_, {})) {}
    Leaving& operator=(Leaving&& other) noexcept {
        if (this != &other) {
            leave();
            leave_ = std::exchange(other.leave_, {});
        }
        return *this;
    }
    ~Leaving() { leave(); }

private:
    void leave() {
        if (auto leave = std::exchange(leave_, {})) leave();
    }
    std::function<void()> leave_;
};

namespace running {
struct Child {
    pid_t pid = 0;  // also its process group
    std::string program;
    std::optional<InputSender> input;
    // Present once the bound ended its input: what the page sends it after that is dropped.
    std::optional<log::Burst> dropped_input;
};
struct Watch {
    std::unique_ptr<PathWatch> watch;
};
struct Match {
    std::unique_ptr<dbus::Connection> connection;  // closed last
    std::optional<dbus::Subscription> subscription;
};
struct Listening {
    Leaving leaving;
};
}  // namespace running

using Held = std::variant<running::Child, running::Watch, running::Match, running::Listening>;

struct RunningEntry {
    std::uint64_t token = 0;
    Held held;
};

struct System::Shared {
    explicit Shared(SystemHooks h) : hooks(std::move(h)) {}

    SystemHooks hooks;

    std::mutex running_lock;
    std::map<std::uint32_t, RunningEntry> running;
    std::uint64_t next_token = 1;

    std::mutex buses_lock;
    std::map<protocol::Bus, std::shared_ptr<dbus::Connection>> buses;

    void reply(std::uint32_t id, protocol::SystemReply answer) const;
    void event(std::uint32_t id, protocol::SystemEvent happening) const;
    void end(std::uint32_t id, protocol::SystemEnd last) const;
    void failed(std::uint32_t id, protocol::SystemError error) const;

    // The path of a request: relative ones under home.
    std::string joined(const std::string& path) const;

    // Takes the entry out when it is still the one with this token; none otherwise. The
    // running lock must be held.
    std::optional<RunningEntry> take_own(std::uint32_t id, std::uint64_t token);
};
using SharedSystem = std::shared_ptr<System::Shared>;

// What a kept request leaves in the table, and what runs once it is in and `started` is out.
struct SetUp {
    Held held;
    std::function<void()> then;
};
using MakeEntry = std::function<Result<SetUp, protocol::SystemError>(std::uint64_t token)>;

// Runs the work on a thread of its own and answers with its reply or its failure.
void on_a_thread(const SharedSystem& shared, std::uint32_t id,
                 std::function<Result<protocol::SystemReply, protocol::SystemError>()> work);

// Destroys what an entry holds on a fresh thread: a watch or a bus connection is never
// destroyed on its own thread.
void release_elsewhere(RunningEntry entry);

// The count of the input dropped since the bound ended a process's input, when more than the
// first line, which was told; called when the page closes that input or the process's record goes.
void tell_the_dropped_input(std::uint32_t id, running::Child& child);

protocol::SystemError invalid_input(std::string message);
protocol::SystemError other(std::string message);

// The families.
Result<protocol::SystemReply, protocol::SystemError> read_file(const std::string& path, std::uint64_t offset,
                                                               std::optional<std::uint64_t> length);
Result<protocol::SystemReply, protocol::SystemError> write_file(const std::string& path, const std::string& data,
                                                                bool atomic, std::uint32_t id);
Result<protocol::SystemReply, protocol::SystemError> read_dir(const std::string& path);
Result<protocol::SystemReply, protocol::SystemError> stat_path(const std::string& path);

MakeEntry spawn_entry(const SharedSystem& shared, std::uint32_t id, protocol::SystemRequest::Spawn spawn);
MakeEntry watch_entry(const SharedSystem& shared, std::uint32_t id, const std::string& path);
MakeEntry match_entry(const SharedSystem& shared, std::uint32_t id, const protocol::SystemRequest::DbusMatch& match);
Result<protocol::SystemReply, protocol::SystemError> dbus_call(const SharedSystem& shared,
                                                               const protocol::SystemRequest::DbusCall& call);

}  // namespace velmora::host

// The bridge's spine: the running table, the dispatch of every call, the answers from any
// thread, and the calls that belong to no family.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <type_traits>

#include "bridge.hpp"
#include "velmora/host/codecs/base64.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host {

namespace {

using R = protocol::SystemRequest;
using protocol::SystemErrorKind;

// Keeps the table of running entries that every thread shares, dispatches each of the page's
// system requests, and sends replies, events and ends from any thread through one hook. One-shot
// requests such as file access, D-Bus calls and screenshots run on a detached thread and answer
// once. Long-lived ones such as watches, matches, processes and listeners go through keep, which
// puts an entry with a fresh token in the table under running_lock before replying Started. Later
// Stdin, CloseStdin, Kill and Unwatch requests find that entry by id, and the token lets a thread
// that finishes late tell whether the entry is still its own.
constexpr const char* system_target = "velmora_host::system";

// Combines several lambdas into one visitor, so std::visit picks the lambda by the request's type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Turns each value into the event its listeners' pages get.
protocol::SystemEvent event_of(const std::vector<std::string>& command) {
    return protocol::system_event::ShellCommand{command};
}
// Whole milliseconds left when the event is made, 0 once the deadline passed; null when the
// warning is withdrawn.
protocol::SystemEvent event_of(const IdleWarnings::Deadline& deadline) {
    // e.g. a deadline 1500.7 ms ahead gives 1500, and one 20 ms past gives 0 rather than wrapping
    // to a huge unsigned value.
    if (!deadline) return protocol::system_event::IdleWarning{std::nullopt};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return protocol::system_event::IdleWarning{static_cast<std::uint64_t>(std::max<std::int64_t>(0, left.count()))};
}
protocol::SystemEvent event_of(const protocol::system_event::UnlockRefused& refused) { return refused; }
protocol::SystemEvent event_of(const protocol::system_event::WindowRequest& request) { return request; }

// Joins the page to a desktop happening: every value reaches it as an event under the id for
// as long as its entry stays.
template <class Set>
MakeEntry listening(const SharedSystem& shared, std::uint32_t id, const std::shared_ptr<Set>& set) {
    // The listener holds Shared only weakly, so the callback stored in the set does not keep it
    // alive; once Shared is gone, tell does nothing.
    return [weak = std::weak_ptr(shared), id, set](std::uint64_t token) -> Result<SetUp, protocol::SystemError> {
        // A desktop without this kind of set fails the request instead of creating an entry.
        if (!set) return fail(other("this desktop has nothing of the kind to tell"));
        const auto tell = [weak, id, token](const auto& value) {
            const auto shared = weak.lock();
            if (!shared) return;
            // Under the lock, tell sends only while the table still holds this token, so nothing
            // goes out after Unwatch or under a reused id. A tell from another thread waits for
            // keep to unlock and so follows Started.
            std::lock_guard hold(shared->running_lock);
            const auto found = shared->running.find(id);
            if (found == shared->running.end() || found->second.token != token) return;
            shared->event(id, event_of(value));
        };
        // The returned number is what the entry's Leaving hands to remove.
        const std::uint64_t number = set->add(tell);
        std::function<void()> then;
        if constexpr (std::is_same_v<Set, IdleWarnings>) {
            // Joined during a warning: the page learns at once how soon the screens blank.
            then = [set, tell] {
                // Runs after keep unlocked, because tell takes running_lock itself.
                if (const auto standing = set->standing()) tell(standing);
            };
        }
        return SetUp{running::Listening{Leaving([set, number] { set->remove(number); })}, std::move(then)};
    };
}

}  // namespace

// Returns false only when the bytes would take the queued total past process_input_bound. The
// queue then closes, so what was already queued is still written and the input ends after it. A
// queue that is already closed or stopped returns true and drops the bytes.
bool InputQueue::push(std::string bytes) {
    bool fits = true;
    {
        std::lock_guard hold(lock_);
        if (closed_ || stopped_) return true;
        // Comparing against bound minus bytes_ cannot overflow, since bytes_ never exceeds the
        // bound; with a bound of 1000 and 900 queued, 100 bytes fit and 101 close the queue.
        fits = bytes.size() <= process_input_bound - bytes_;
        if (fits) {
            bytes_ += bytes.size();
            queued_.push_back(std::move(bytes));
        } else {
            closed_ = true;
        }
    }
    // Waking waiters after the lock is released spares next() from waking into a held mutex.
    changed_.notify_all();
    return fits;
}

void InputQueue::close() {
    {
        std::lock_guard hold(lock_);
        closed_ = true;
    }
    changed_.notify_all();
}

// Called once the writer has returned; it frees what was queued and makes every later push a
// no-op.
void InputQueue::stopped() {
    std::lock_guard hold(lock_);
    stopped_ = true;
    queued_.clear();
    bytes_ = 0;
}

std::optional<std::string> InputQueue::next() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return closed_ || !queued_.empty(); });
    // A closed queue still hands out its remaining pieces first and gives nullopt only once
    // drained, so close never loses queued input.
    if (queued_.empty()) return std::nullopt;
    std::string bytes = std::move(queued_.front());
    queued_.pop_front();
    bytes_ -= bytes.size();
    return bytes;
}

// reply, event and end all go out through the one hooks.reply in call order, which keep relies on
// to send Started before any event.
void System::Shared::reply(std::uint32_t id, protocol::SystemReply answer) const {
    hooks.reply(protocol::HostMessage::SystemReply{id, std::move(answer)});
}

void System::Shared::event(std::uint32_t id, protocol::SystemEvent happening) const {
    hooks.reply(protocol::HostMessage::SystemEvent{id, std::move(happening)});
}

void System::Shared::end(std::uint32_t id, protocol::SystemEnd last) const {
    hooks.reply(protocol::HostMessage::SystemEnd{id, std::move(last)});
}

void System::Shared::failed(std::uint32_t id, protocol::SystemError error) const {
    reply(id, protocol::SystemReply::Failed{std::move(error)});
}

// std::filesystem's '/' replaces the base when the right side is absolute, so "/etc/x" stays
// "/etc/x" while "a/b" becomes home/a/b.
std::string System::Shared::joined(const std::string& path) const {
    return (std::filesystem::path(hooks.home) / path).string();
}

// The caller must hold running_lock; returns nullopt when the id is gone or now holds an entry
// with another token.
std::optional<RunningEntry> System::Shared::take_own(std::uint32_t id, std::uint64_t token) {
    const auto found = running.find(id);
    if (found == running.end() || found->second.token != token) return std::nullopt;
    RunningEntry entry = std::move(found->second);
    running.erase(found);
    return entry;
}

protocol::SystemError invalid_input(std::string message) {
    return protocol::SystemError{SystemErrorKind::InvalidInput, std::move(message)};
}

protocol::SystemError other(std::string message) {
    return protocol::SystemError{SystemErrorKind::Other, std::move(message)};
}

// EPERM and EACCES both become PermissionDenied; any errno not listed becomes Other, and the
// system's text is kept as the message.
protocol::SystemError error_of(const SysError& error) {
    SystemErrorKind kind = SystemErrorKind::Other;
    switch (error.code()) {
        case ENOENT: kind = SystemErrorKind::NotFound; break;
        case EPERM:
        case EACCES: kind = SystemErrorKind::PermissionDenied; break;
        case EEXIST: kind = SystemErrorKind::AlreadyExists; break;
        case ENOTDIR: kind = SystemErrorKind::NotADirectory; break;
        case EISDIR: kind = SystemErrorKind::IsADirectory; break;
        case EINVAL: kind = SystemErrorKind::InvalidInput; break;
        default: break;
    }
    return protocol::SystemError{kind, error.text()};
}

// Every request passed here is answered exactly once: by reply or failed on the new thread, or by
// failed here when no thread starts.
void on_a_thread(const SharedSystem& shared, std::uint32_t id,
                 std::function<Result<protocol::SystemReply, protocol::SystemError>()> work) {
    auto started = Thread::spawn_detached("system request", [shared, id, work = std::move(work)] {
        auto answer = work();
        if (answer) {
            shared->reply(id, std::move(answer).value());
        } else {
            shared->failed(id, std::move(answer).error());
        }
    });
    if (!started) shared->failed(id, other(started.error().text()));
}

// Runs the entry's destructor on a thread of its own, so the caller's thread does not run it.
void release_elsewhere(RunningEntry entry) {
    auto held = std::make_shared<RunningEntry>(std::move(entry));
    auto started = Thread::spawn_detached("system release", [held]() mutable { held.reset(); });
    if (started) return;
    // Without a thread it stays until the compositor ends rather than be destroyed on its own
    // thread.
    static std::mutex lock;
    static std::vector<std::shared_ptr<RunningEntry>> kept;
    std::lock_guard hold(lock);
    kept.push_back(std::move(held));
}

System::System(SystemHooks hooks) : shared_(std::make_shared<Shared>(std::move(hooks))) {
    // A hook that gives no connect function gets one that opens the session or system bus as the
    // request asks.
    if (!shared_->hooks.connect) {
        shared_->hooks.connect = [](protocol::Bus bus) {
            return dbus::Connection::open(bus == protocol::Bus::Session ? dbus::Bus::Session : dbus::Bus::System,
                                          "system bus");
        };
    }
}

void tell_the_dropped_input(std::uint32_t id, running::Child& child) {
    // Nothing was written after the bound, so there is nothing to log.
    if (!child.dropped_input) return;
    if (const auto dropped = child.dropped_input->over())
        log::warn(system_target, "a page's input for a process whose input had ended was dropped",
                  {log::Field::plain("id", id), log::Field::plain("pid", child.pid),
                   log::Field::text("program", child.program), log::Field::plain("dropped", *dropped)});
}

// The table is taken whole under the lock, then each process group is killed outside it; the
// entries themselves are destroyed when ending goes.
System::~System() {
    std::map<std::uint32_t, RunningEntry> ending;
    {
        std::lock_guard hold(shared_->running_lock);
        ending = std::exchange(shared_->running, {});
    }
    for (auto& [id, entry] : ending) {
        if (auto* child = std::get_if<running::Child>(&entry.held)) {
            ::kill(-child->pid, SIGKILL);
            tell_the_dropped_input(id, *child);
        }
    }
}

SystemOutcome System::handle(std::uint32_t id, protocol::SystemRequest request) {
    const SharedSystem& shared = shared_;

    // The duplicate check, the set-up and `started`, all under the running lock.
    const auto keep = [&](const MakeEntry& make) {
        // A unique_lock, so the lock can be released before then runs.
        std::unique_lock hold(shared->running_lock);
        // An id stays taken until its entry leaves the table, so a second request under it fails
        // without touching the first.
        if (shared->running.contains(id)) {
            shared->failed(id, invalid_input(std::to_string(id) + " is already running"));
            return SystemOutcome::Taken;
        }
        // Tokens only grow, so a finished entry's token never matches a later entry under the same
        // id.
        const std::uint64_t token = shared->next_token++;
        // make runs under the lock, so for Spawn the fork and exec happen before any other request
        // can see the id.
        auto made = make(token);
        if (!made) {
            shared->failed(id, std::move(made).error());
            return SystemOutcome::Taken;
        }
        std::function<void()> then = std::move(made->then);
        shared->running.emplace(id, RunningEntry{token, std::move(made->held)});
        shared->reply(id, protocol::SystemReply::Started{});
        // then must run unlocked: spawn's then starts a waiter that later takes this lock, and the
        // idle listener's then calls tell, which locks it on this same thread.
        hold.unlock();
        if (then) then();
        return SystemOutcome::Taken;
    };

    // The child under the id, for stdin, close_stdin and kill.
    const auto with_child = [&](auto act) {
        // No entry answers Ended, and an entry that is not a process answers DoesNotFit.
        std::lock_guard hold(shared->running_lock);
        const auto found = shared->running.find(id);
        if (found == shared->running.end()) return SystemOutcome::Ended;
        auto* child = std::get_if<running::Child>(&found->second.held);
        if (child == nullptr) return SystemOutcome::DoesNotFit;
        return act(*child);
    };

    return std::visit(
        Overloaded{
            [&](R::ReadFile& r) {
                // The path is joined on the caller's thread and captured by value, so the worker
                // needs nothing from the request.
                on_a_thread(shared, id, [path = shared->joined(r.path), offset = r.offset, length = r.length] {
                    return read_file(path, offset, length);
                });
                return SystemOutcome::Taken;
            },
            [&](R::WriteFile& r) {
                on_a_thread(shared, id, [path = shared->joined(r.path), data = std::move(r.data), atomic = r.atomic,
                                         id] { return write_file(path, data, atomic, id); });
                return SystemOutcome::Taken;
            },
            [&](R::ReadDir& r) {
                on_a_thread(shared, id, [path = shared->joined(r.path)] { return read_dir(path); });
                return SystemOutcome::Taken;
            },
            [&](R::Stat& r) {
                on_a_thread(shared, id, [path = shared->joined(r.path)] { return stat_path(path); });
                return SystemOutcome::Taken;
            },
            [&](R::Watch& r) { return keep(watch_entry(shared, id, r.path)); },
            [&](R::Unwatch&) {
                std::optional<RunningEntry> taken;
                {
                    std::lock_guard hold(shared->running_lock);
                    const auto found = shared->running.find(id);
                    if (found == shared->running.end()) return SystemOutcome::Ended;
                    // Unwatch refuses process entries with DoesNotFit and leaves them in the
                    // table.
                    if (std::holds_alternative<running::Child>(found->second.held)) return SystemOutcome::DoesNotFit;
                    taken = std::move(found->second);
                    shared->running.erase(found);
                }
                // The watch, the match's connection or the listener is gone before the page hears
                // it stopped, so nothing the page does next still finds it.
                taken.reset();
                shared->end(id, protocol::SystemEnd::Stopped{});
                return SystemOutcome::Taken;
            },
            [&](R::Spawn& r) { return keep(spawn_entry(shared, id, std::move(r))); },
            [&](R::Stdin& r) {
                // Decoded before the table is locked: a long text holds back no process's end.
                auto bytes = base64::decoded(r.data);
                // Both are filled under the lock and logged only after with_child returns, so
                // logging holds no process's end back.
                std::optional<std::pair<pid_t, std::string>> ended;    // the process whose input ended
                std::optional<std::pair<pid_t, std::string>> dropped;  // the first line dropped after that
                const SystemOutcome outcome = with_child([&](running::Child& child) {
                    // After the bound was passed, input is gone and dropped_input is set; further
                    // valid bytes are counted and answered Taken, so the page sees no error.
                    if (!child.input && child.dropped_input && bytes) {
                        // Told once: a page writing on and on would otherwise fill the log.
                        if (child.dropped_input->refused()) dropped.emplace(child.pid, child.program);
                        return SystemOutcome::Taken;
                    }
                    // DoesNotFit when the bytes are not valid base64, the process was started
                    // without piped stdin, or its input was already closed.
                    if (!child.input || !bytes) return SystemOutcome::DoesNotFit;
                    // A refused push closes the queue; the writer holding it still writes what was
                    // queued, and this entry stops taking input from here on.
                    if (!child.input->queue().push(std::move(*bytes))) {
                        child.input.reset();
                        child.dropped_input.emplace();
                        ended.emplace(child.pid, child.program);
                    }
                    return SystemOutcome::Taken;
                });
                if (ended) {
                    log::warn(system_target,
                              "a process left too much of its input unread: its input ends after what was queued",
                              {log::Field::plain("id", id), log::Field::plain("pid", ended->first),
                               log::Field::text("program", ended->second),
                               log::Field::plain("bound", process_input_bound)});
                }
                if (dropped) {
                    log::warn(system_target, "a page's input for a process whose input had ended is dropped",
                              {log::Field::plain("id", id), log::Field::plain("pid", dropped->first),
                               log::Field::text("program", dropped->second)});
                }
                return outcome;
            },
            [&](R::CloseStdin&) {
                std::optional<running::Child> told;  // what the page wrote after the bound, to be counted
                const SystemOutcome outcome = with_child([&](running::Child& child) {
                    // A second CloseStdin finds no input and still answers Taken.
                    child.input.reset();
                    if (child.dropped_input) {
                        // A copy is taken so the count is logged outside the lock, and resetting
                        // dropped_input means the waiter has nothing left to report.
                        told.emplace(running::Child{child.pid, child.program, std::nullopt, child.dropped_input});
                        child.dropped_input.reset();
                    }
                    return SystemOutcome::Taken;
                });
                if (told) tell_the_dropped_input(id, *told);
                return outcome;
            },
            [&](R::Kill& r) {
                return with_child([&](running::Child& child) {
                    ::kill(-child.pid, protocol::signal_number(r.signal));
                    return SystemOutcome::Taken;
                });
            },
            [&](R::DbusCall& r) {
                // shared is captured so the bridge stays alive until the call answers.
                on_a_thread(shared, id, [shared, call = std::move(r)] { return dbus_call(shared, call); });
                return SystemOutcome::Taken;
            },
            [&](R::DbusMatch& r) { return keep(match_entry(shared, id, r)); },
            [&](R::Screenshot& r) {
                // A desktop without the hook fails at once, without starting a thread.
                if (!shared->hooks.screenshot) {
                    shared->failed(id, other("this desktop takes no screenshots"));
                    return SystemOutcome::Taken;
                }
                std::optional<std::string> file;
                if (r.file) file = shared->joined(*r.file);
                on_a_thread(shared, id,
                            [shared, file = std::move(file)]() -> Result<protocol::SystemReply, protocol::SystemError> {
                                auto kept = shared->hooks.screenshot(file);
                                if (!kept) return fail(std::move(kept).error());
                                // A returned path is answered as Saved with its text made valid
                                // UTF-8; an empty optional is answered as Copied.
                                if (*kept) return protocol::SystemReply{protocol::SystemReply::Saved{utf8::sanitized(**kept)}};
                                return protocol::SystemReply{protocol::SystemReply::Copied{}};
                            });
                return SystemOutcome::Taken;
            },
            [&](R::ShellCommands&) { return keep(listening(shared, id, shared->hooks.shell_commands)); },
            [&](R::SendShell& r) {
                // The count of pages that heard the command; a desktop without the set counts as
                // zero and fails.
                const std::size_t heard = shared->hooks.shell_commands ? shared->hooks.shell_commands->send(r.command) : 0;
                if (heard > 0) {
                    shared->reply(id, protocol::SystemReply::Sent{});
                } else {
                    shared->failed(id, other("no page of this desktop listens for commands; a shell hears them "
                                             "through bindKeys"));
                }
                return SystemOutcome::Taken;
            },
            [&](R::IdleWarnings&) { return keep(listening(shared, id, shared->hooks.idle_warnings)); },
            [&](R::UnlockRefusals&) { return keep(listening(shared, id, shared->hooks.unlock_refusals)); },
            [&](R::SetWindowStates& r) {
                // A desktop without the hook answers as if the window did not exist.
                auto set = shared->hooks.window_states
                               ? shared->hooks.window_states(r.app_id, std::move(r.states))
                               : Result<Unit, protocol::SystemError>(
                                     fail(protocol::SystemError{SystemErrorKind::NotFound, "no window " + r.app_id}));
                if (set) {
                    shared->reply(id, protocol::SystemReply::Set{});
                } else {
                    shared->failed(id, std::move(set).error());
                }
                return SystemOutcome::Taken;
            },
            [&](R::WindowRequests&) { return keep(listening(shared, id, shared->hooks.window_requests)); },
        },
        static_cast<protocol::system_request::Alternatives&>(request));
}

}  // namespace velmora::host

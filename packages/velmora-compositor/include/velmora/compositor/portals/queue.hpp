#pragma once
// The dialog queue: the portal dialogs that wait for the shell, the entries shown but never
// awaited (inhibitors), and the running captures, republished whole to the queue's listener
// on every change. Portal methods ask through it from worker threads; the shell's answers and
// stops come in on the event loop.
//
// Entry points for a portal:
//   ask(bus, queue, handle, app_id, window, kind)  - a dialog opened by a D-Bus request; serves
//       a Request object at `handle` whose Close withdraws it; blocks until the outcome, so it
//       runs on a worker (answer_from_a_worker), never on the connection's thread.
//   ask_unbidden(queue, app_id, window, kind)      - the same without a request handle.
//   Queue::hold / Queue::withdraw                   - an entry shown until withdrawn.
//   Queue::begin                                    - a running capture, listed while its guard lives.
// Lock order: the queue's lock comes before the desktop model's lock (the listener runs
// under it); replies are sent and stop actions run after it is released.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/loop/reply.hpp"
#include "velmora/host/portals/registry.hpp"
#include "velmora/protocol/portal_answer.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace velmora::compositor::portals {

class PortalBus;

using Refusal = host::portals::Refusal;
// What a capture runs when the shell stops it; at most once.
using OnStop = std::function<void()>;

// What the compositor's start-up gives the queue; each callable from any thread.
struct Listener {
    // The open dialogs and the running captures, whole.
    std::function<void(std::vector<protocol::PortalRequest>, std::vector<protocol::Capturing>)> publish;
    // Whether some shell agreed the protocol, so that a dialog can be shown at all.
    std::function<bool()> connected;
    // The application behind a parent-window handle ("wayland:<exported handle>").
    std::function<std::optional<std::string>(const std::string&)> parent_window_app;
};

class Queue;

// A running capture's place in the list: dropping it ends the capture without its action.
class Listed {
public:
    Listed(std::shared_ptr<Queue> queue, std::uint32_t id) : queue_(std::move(queue)), id_(id) {}
    Listed(Listed&&) noexcept = default;
    Listed& operator=(Listed&&) noexcept;
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;
    ~Listed();
    std::uint32_t id() const { return id_; }

private:
    std::shared_ptr<Queue> queue_;
    std::uint32_t id_ = 0;
};

class Queue : public std::enable_shared_from_this<Queue> {
public:
    static std::shared_ptr<Queue> create() { return std::shared_ptr<Queue>(new Queue()); }

    // Once, at start-up; a second listener breaks "the portal queue has one listener".
    void listen(Listener listener);

    // A dialog that was not queued: why, and its Replier back.
    struct Unqueued {
        // No listener yet, or no shell agreed the protocol; too long to show (logged); as many
        // dialogs show the desk as may (logged).
        enum class Why { no_shell, too_long, desk_shown } why;
        Replier<protocol::PortalAnswer> replier;
    };
    // Queues a dialog: its id, or why not with the Replier back. Does not publish.
    std::variant<std::uint32_t, Unqueued> submit(std::string app_id, const std::string& window, protocol::PortalKind kind,
                                                 Replier<protocol::PortalAnswer> replier);
    void publish();
    // Removes a waiting or held dialog; its waiter gets refused.
    void withdraw(std::uint32_t id);
    // The shell's answer: the dialog ends when it fits; otherwise why it was dropped (logged).
    std::optional<Refusal> answer(std::uint32_t id, protocol::PortalAnswer answer);
    // A capture ended on the portal side: its action is dropped unrun.
    void end(std::uint32_t id);
    // The shell stops a capture: its action runs once. False when none runs under the id.
    bool stop(std::uint32_t id);
    // An entry shown to the shell, queued even with no shell listening; nobody waits for it.
    std::uint32_t hold(std::string app_id, const std::string& window, protocol::PortalKind kind);
    Listed begin(std::string app_id, protocol::CapturingKind what, OnStop on_stop);
    // Changes a waiting dialog's record; false when none waits under the id.
    bool revise(std::uint32_t id, const std::function<void(protocol::PortalKind&)>& change);

    // The dialogs `ask` queued for a caller (its sender on the bus) at a request handle, from
    // the moment each is queued until `ask` returns (also after the shell answered), oldest
    // first. Two callers may name the same handle; each has its own.
    std::vector<std::uint32_t> requested_at(const std::string& sender, const std::string& handle) const;
    void requested(const std::string& sender, const std::string& handle, std::uint32_t id);
    void request_ended(const std::string& sender, const std::string& handle, std::uint32_t id);

private:
    Queue() = default;
    // With the lock held.
    void publish_locked();
    const Listener* listener() const;

    std::mutex lock_;
    host::portals::Portals<Replier<protocol::PortalAnswer>, OnStop> registry_;
    std::once_flag listened_;
    std::atomic<bool> listening_{false};
    Listener listener_;
    // Apart from the dialogs' lock: reading it never waits for a publication.
    mutable std::mutex handles_lock_;
    // (sender, request handle) -> dialog id
    std::multimap<std::pair<std::string, std::string>, std::uint32_t> handles_;
};

// Blocks: run it on a worker. The shell's answer when it fits; refused when no shell listens,
// when the application closed the request or left the bus, or when the dialog was dropped
// unanswered. The dialog is the caller's whose call the worker answers (answer_from_a_worker).
protocol::PortalAnswer ask(PortalBus& bus, const std::shared_ptr<Queue>& queue, const std::string& handle,
                           std::string app_id, const std::string& window, protocol::PortalKind kind);
protocol::PortalAnswer ask_unbidden(const std::shared_ptr<Queue>& queue, std::string app_id,
                                    const std::string& window, protocol::PortalKind kind);

}  // namespace velmora::compositor::portals

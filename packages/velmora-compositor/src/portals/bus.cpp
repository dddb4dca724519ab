#include "velmora/compositor/portals/bus.hpp"

#include <malloc.h>

#include <utility>

#include "velmora/compositor/portals/callers.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/compositor/portals/limits.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor::portals {

namespace {

constexpr const char* bus_target = "velmora_compositor::portals";

// Set for the life of a worker: a dialog it opens is its caller's.
thread_local std::string answering_caller;

// Every method that waits takes its request handle first.
std::string handle_of(const dbus::Message& message) {
    if (message.body.empty()) return {};
    if (const auto* path = message.body.front().basic<std::string>('o')) return *path;
    return {};
}

}  // namespace

namespace {

void admit_and_start(dbus::Invocation invocation, std::function<void(dbus::Invocation)> work,
                     std::optional<std::uint32_t> pid) {
    const std::string handle = handle_of(invocation.message());
    auto ticket = callers().admit(invocation.message().sender, handle, pid);
    if (!ticket) {
        invocation.reply(response(refused));
        return;
    }
    // Held in shared cells: if no thread can be had, the invocation is still answered here,
    // and the call's place is given back either way.
    auto held = std::make_shared<std::optional<dbus::Invocation>>(std::move(invocation));
    auto place = std::make_shared<std::optional<Callers::Ticket>>(std::move(ticket));
    auto started = Thread::spawn_detached("portal method", [held, place, work = std::move(work)] {
        answering_caller = (*held)->message().sender;
        work(std::move(**held));
        held->reset();
        place->reset();
        // A dialog's record can be large (a desk picture), and the allocator keeps what the
        // dialogs freed unless told; so it is given back once no call waits any more.
        if (callers().none_waiting()) ::malloc_trim(0);
    });
    if (!started) {
        log::warn(bus_target, "no thread to answer a portal method on", {log::Field::plain("why", started.error().text())});
        if (*held) (*held)->reply_error(dbus::Error::failed("the desktop has no thread to answer this on"));
    }
}

}  // namespace

void answer_from_a_worker(dbus::Invocation invocation, std::function<void(dbus::Invocation)> work) {
    if (auto beyond = beyond_limits(invocation.message().body)) {
        invocation.reply_error(dbus::Error::invalid_args("refused: " + *beyond));
        return;
    }
    if (!callers().counted_by_process(invocation.message().sender))
        return admit_and_start(std::move(invocation), std::move(work), std::nullopt);
    // A direct caller's share is its process's: the bus is asked whose connection this is.
    dbus::Invocation::with_sender_pid(std::move(invocation),
                                      [work = std::move(work)](dbus::Invocation call, std::optional<std::uint32_t> pid) mutable {
                                          admit_and_start(std::move(call), std::move(work), pid);
                                      });
}

const std::string& caller_answered() { return answering_caller; }

}  // namespace velmora::compositor::portals

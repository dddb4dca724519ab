#include "velmora/compositor/portals/bus.hpp"

#include <utility>

#include "velmora/log.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor::portals {

void answer_from_a_worker(dbus::Invocation invocation, std::function<void(dbus::Invocation)> work) {
    // Held in a shared cell: if no thread can be had, the invocation is still answered here.
    auto held = std::make_shared<std::optional<dbus::Invocation>>(std::move(invocation));
    auto started = Thread::spawn_detached("portal method", [held, work = std::move(work)] {
        work(std::move(**held));
        held->reset();
    });
    if (!started) {
        log::warn("velmora_compositor::portals", "no thread to answer a portal method on",
                  {log::Field::plain("why", started.error().text())});
        if (*held) (*held)->reply_error(dbus::Error::failed("the desktop has no thread to answer this on"));
    }
}

}  // namespace velmora::compositor::portals

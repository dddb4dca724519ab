/*
 * Serves the listening sockets that committed Wayland security contexts hand over. For each
 * context it takes the listen and close descriptors, makes the listener non-blocking, and joins
 * both to the event loop: connections on the listener are accepted as app clients tagged with the
 * context's sandbox, and any readiness on the close pipe drops the listener. Listeners are kept by
 * a growing id, and dropping one releases its loop registrations and descriptors. Any setup
 * failure is logged and leaves that context without a listener.
 */
#include "velmora/compositor/startup/security_context.hpp"

#include <fcntl.h>

#include <optional>
#include <utility>

#include "velmora/compositor/startup/clients.hpp"
#include "velmora/log.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* security_context_target = "velmora_compositor::clients";

std::string optional_debug(const std::optional<std::string>& text) {
    // Renders a present value as Some("x") and an absent one as None.
    return text ? "Some(" + text::quoted(*text) + ")" : "None";
}

Result<Unit, SysError> make_non_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // The flags are read and written back with O_NONBLOCK added, keeping the others.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail(SysError::last());
    return Unit{};
}

}  // namespace

std::string sandbox_debug(const wayland::Sandbox& sandbox) {
    return "Sandbox { engine: " + optional_debug(sandbox.engine) + ", app_id: " + optional_debug(sandbox.app_id) +
           ", instance_id: " + optional_debug(sandbox.instance_id) + " }";
}

struct SecurityContexts::Listener {
    OwnedFd listening;
    OwnedFd close_pipe;
    wayland::Sandbox sandbox;
    std::optional<Registration> on_connection;
    std::optional<Registration> on_close;
};

SecurityContexts::SecurityContexts(EventLoop& loop, wayland::Display& display) : loop_(loop), display_(display) {}

SecurityContexts::~SecurityContexts() = default;

void SecurityContexts::context_created(wayland::CommittedContext context) {
    auto listener = std::make_unique<Listener>();
    // -1 is left behind so the context no longer holds the descriptors that Listener now owns.
    listener->listening = OwnedFd(std::exchange(context.listen_fd, -1));
    listener->close_pipe = OwnedFd(std::exchange(context.close_fd, -1));
    listener->sandbox = std::move(context.sandbox);

    if (auto made = make_non_blocking(listener->listening.get()); !made) {
        log::error(security_context_target, "Failed to create security context listener source",
                   {log::Field::plain("error", made.error().text())});
        // Returning drops the listener, closing both descriptors.
        return;
    }
    log::debug(security_context_target, "a sandbox opened a listener",
               {log::Field::plain("sandbox", sandbox_debug(listener->sandbox))});

    const std::uint64_t id = next_id_++;
    // The reference stays valid after the unique_ptr moves into the map, because the Listener
    // itself does not move.
    Listener& held = *listener;
    auto on_connection = loop_.insert_fd(held.listening.get(), [this, id, &held](Readiness) -> Handled {
        auto accepted = accept_pending(held.listening.get(), [this, &held](int connection) {
            return accept_app_client(display_, connection, held.sandbox);
        });
        if (!accepted) {
            // One sandbox's broken socket is no reason to end the desktop.
            log::warn(security_context_target, "a sandbox's listener failed to accept; closing it",
                      {log::Field::plain("sandbox", sandbox_debug(held.sandbox)),
                       log::Field::plain("err", accepted.error().text())});
            // An accept failure drops only this listener.
            close_listener(id);
        }
        return Unit{};
    });
    if (!on_connection) {
        log::warn(security_context_target, "a sandbox's listener would not join the event loop",
                  {log::Field::plain("err", on_connection.error().error.message())});
        // On either registration failure the listener is dropped, with any registration already
        // made.
        return;
    }
    held.on_connection.emplace(std::move(on_connection).value());
    // Readable or hung up, the pipe says the same: the sandbox engine is done with it.
    auto on_close = loop_.insert_fd(held.close_pipe.get(), [this, id](Readiness) -> Handled {
        close_listener(id);
        return Unit{};
    });
    if (!on_close) {
        log::warn(security_context_target, "a sandbox's listener would not join the event loop",
                  {log::Field::plain("err", on_close.error().error.message())});
        return;
    }
    held.on_close.emplace(std::move(on_close).value());
    // Stored only once both registrations are in place.
    listeners_.emplace(id, std::move(listener));
}

// An unknown id erases nothing; a known one releases the registrations and closes the descriptors.
void SecurityContexts::close_listener(std::uint64_t id) { listeners_.erase(id); }

}  // namespace velmora::compositor

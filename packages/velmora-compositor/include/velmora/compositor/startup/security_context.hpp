#pragma once
// The listeners of committed security contexts: each accepts the sandbox's clients, tagged
// with its sandbox, until the sandbox engine closes the context's pipe.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/wayland/display.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::compositor {

// The debug form of a sandbox: Sandbox { engine: Some("flatpak"), app_id: None, instance_id: None }
std::string sandbox_debug(const wayland::Sandbox& sandbox);

class SecurityContexts {
public:
    // Both must outlive every listener.
    SecurityContexts(EventLoop& loop, wayland::Display& display);
    SecurityContexts(const SecurityContexts&) = delete;
    SecurityContexts& operator=(const SecurityContexts&) = delete;
    ~SecurityContexts();

    // A context was committed: its listener joins the loop, or is dropped with a log line.
    void context_created(wayland::CommittedContext context);

    // For the security-context global: hands every committed context to this.
    wayland::ContextCommitted handler() {
        return [this](wayland::CommittedContext context) { context_created(std::move(context)); };
    }

    std::size_t listening() const { return listeners_.size(); }

private:
    struct Listener;
    void close_listener(std::uint64_t id);

    EventLoop& loop_;
    wayland::Display& display_;
    std::map<std::uint64_t, std::unique_ptr<Listener>> listeners_;
    std::uint64_t next_id_ = 0;
};

}  // namespace velmora::compositor

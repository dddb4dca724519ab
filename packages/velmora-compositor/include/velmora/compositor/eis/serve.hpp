#pragma once
// The EIS server on the event loop: the portal thread's orders come in through one channel
// and are carried out one at a time, each with every request it causes.
#include <cstdint>
#include <functional>
#include <memory>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/eis/desk.hpp"
#include "velmora/compositor/eis/eis.hpp"
#include "velmora/compositor/eis/served.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {
struct ClientRequest;
struct VelmoraCompositor;
}

namespace velmora::compositor::eis {

// What the orders need of the compositor.
struct Surroundings {
    std::function<desk::Desk()> desk;
    // One request as if a shell page had sent it.
    std::function<void(ClientRequest)> run;
    // Whose desktop model holds the shell configuration's key table.
    std::shared_ptr<ChromeHub> hub;
    // Whether the seat's keymap has a key of this evdev code; unset, every code is a key.
    std::function<bool(std::uint32_t)> has_key;
};

struct Serving {
    Eis eis;
    std::shared_ptr<ServedTable> served;
    Registration orders;  // the order channel in the loop
};

Result<Serving, InsertError> serve(EventLoop& loop, Surroundings surroundings);
// For the compositor's own state, which must outlive the returned registration.
Result<Serving, InsertError> serve(EventLoop& loop, VelmoraCompositor& state);

}  // namespace velmora::compositor::eis

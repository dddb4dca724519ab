#pragma once
// The clipboard between the event loop and the portal thread. The portals never touch the
// seat: they send Selection messages into the loop, and the loop tells them who holds the
// clipboard and hands them the pastes of a clipboard one of their sessions holds. Descriptors
// travel by ownership; a message that cannot be delivered is dropped with its descriptor.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/compositor/loop/channel.hpp"
#include "velmora/host/clipboard.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {
struct Told;
}

namespace velmora::compositor::portal_clipboard {

// A remote-desktop session's application offers its clipboard under these types.
struct Offer {
    std::string session;  // the session's D-Bus object path
    std::vector<std::string> mime_types;
};
// A session reads the clipboard: the write end of a pipe whose read end its application holds.
struct Read {
    std::string mime_type;
    OwnedFd fd;
};
// A copy made by the desktop's own services, such as a screenshot copied to the clipboard.
struct Hold {
    host::clipboard::Contents contents;
};
using Selection = std::variant<Offer, Read, Hold>;

// The loop's notices to the portal thread (the clipboard's owner, a paste of a session's
// offer); never blocks, and drops what it cannot deliver.
using TellThePortals = std::function<void(Told)>;

// The portal side's way into the loop: one message, or "the desktop has no clipboard yet"
// before the loop attached it.
using ClipboardHook = std::function<Result<Unit, std::string>(Selection)>;

// A hook that sends each message on the loop's Selection channel and wakes the loop.
ClipboardHook hand_the_selection_to_the_loop(Sender<Selection> sender);

}  // namespace velmora::compositor::portal_clipboard

#include "velmora/compositor/selections/clipboard_startup.hpp"

#include <wayland-server-core.h>

#include <utility>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/eis/eis.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/selections/clipboard_bridge.hpp"
#include "velmora/compositor/selections/clipboard_engine.hpp"
#include "velmora/compositor/selections/selections.hpp"
#include "velmora/compositor/services/neighbours.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"

namespace velmora::compositor {

Result<Registration, InsertError> start_the_clipboards(VelmoraCompositor& state, StandInDesk& desk, Portals& portals,
                                                       eis::Eis eis) {
    const std::shared_ptr<ChromeHub> hub = state.hub;
    ClipboardNeighbours neighbours{
        .send_request = [hub](ClientRequest request) { hub->send_request(std::move(request)); },
        .tell = [hub](protocol::HostMessage message) { hub->tell(std::move(message)); },
        .engine =
            [&state](Clipboard clipboard, const host::clipboard::Contents& contents) {
                if (state.frames && state.frames->engine)
                    set_the_engines_clipboard(*state.frames->engine, clipboard, contents);
            },
        .portals = [portals](Told notice) { portals.tell(std::move(notice)); },
    };
    state.clipboards = Clipboards::create(*state.selections, std::move(neighbours));
    // The core data device and the primary selection take and tell selections only with the keyboard.
    state.selections->follow_the_keyboard([seat = state.seat]() -> wl_client* {
        wl_resource* focused = seat->keyboard_focus();
        return focused != nullptr ? wl_resource_get_client(focused) : nullptr;
    });
    desk.hear_the_clipboards(
        [&state](event::Copied copied) { state.clipboards->engine_copied(copied.clipboard, std::move(copied.contents)); },
        [&state] { state.clipboards->restate_to_the_engine(); });

    auto [to_loop, from_portals] = channel<portal_clipboard::Selection>();
    auto inserted = state.loop.insert_channel<portal_clipboard::Selection>(
        std::move(from_portals), [&state](ChannelEvent<portal_clipboard::Selection> event) -> Handled {
            if (auto* selection = std::get_if<portal_clipboard::Selection>(&event))
                state.clipboards->hear_the_clipboard_portal(std::move(*selection));
            return Unit{};
        });
    if (!inserted) return fail(std::move(inserted).error());
    portals.attach(std::move(eis), portal_clipboard::hand_the_selection_to_the_loop(std::move(to_loop)));
    return std::move(inserted).value();
}

}  // namespace velmora::compositor

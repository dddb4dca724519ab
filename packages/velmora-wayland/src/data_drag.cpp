// Drag and drop on wl_data_device: a drag starts from a client's implicit pointer grab, is
// moved over surfaces by the seat, and ends in a drop on the surface that accepted a type
// and an action, or is cancelled.
#include "data_drag.hpp"

#include <wayland-server-protocol.h>

#include <bit>

#include "velmora/log.hpp"
#include "velmora/wayland/surface.hpp"

namespace velmora::wayland::detail {

namespace {

constexpr std::string_view icon_role = "drag_icon";

wl_resource* source_of(const Drag& drag) { return drag.offered ? drag.offered->source() : nullptr; }

bool source_knows(wl_resource* source, uint32_t since) {
    return source != nullptr && static_cast<uint32_t>(wl_resource_get_version(source)) >= since;
}

// The action of the source's and the destination's: the destination's preferred one when
// both have it, else the first both have in bit order, else none.
uint32_t chosen_action(uint32_t source, uint32_t destination, uint32_t preferred) {
    uint32_t both = source & destination;
    if ((preferred & both) != 0) return preferred;
    return both == 0 ? 0 : uint32_t{1} << std::countr_zero(both);
}

// Tells the action when it changed: to the offer until the drop, to the source throughout.
void update_action(wl_resource* offer, DragOffer& negotiated) {
    constexpr uint32_t copy = WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY;
    uint32_t destination = negotiated.version >= 3 ? negotiated.actions : copy;
    uint32_t preferred = negotiated.version >= 3 ? negotiated.preferred : copy;
    uint32_t action = chosen_action(negotiated.drag->source_actions, destination, preferred);
    if (negotiated.action == action) return;
    negotiated.action = action;
    if (negotiated.version >= 3 && !negotiated.dropped) wl_data_offer_send_action(offer, action);
    wl_resource* source = source_of(*negotiated.drag);
    if (source_knows(source, WL_DATA_SOURCE_ACTION_SINCE_VERSION)) wl_data_source_send_action(source, action);
}

// Whether the drag's events may go to `client`: any client with a source, else only its own.
bool reaches(const Drag& drag, wl_client* client) {
    if (drag.offered != nullptr) return true;
    return drag.origin && wl_resource_get_client(drag.origin.get()) == client;
}

template <class F>
void for_devices_of(Selections::Core& core, wl_client* client, F&& send) {
    wl_resource* device = nullptr;
    wl_resource_for_each(device, &core.data_devices.devices) {
        if (wl_resource_get_client(device) == client) send(device);
    }
}

void leave(Selections::Core& core, Drag& drag) {
    wl_resource* surface = drag.focus.get();
    drag.focus.reset();
    for (WeakResource& offer : drag.offers)
        if (offer) offer_data(offer.get()).drag->live = false;
    drag.offers.clear();
    if (surface == nullptr) return;
    wl_client* client = wl_resource_get_client(surface);
    if (!reaches(drag, client)) return;
    for_devices_of(core, client, [](wl_resource* device) { wl_data_device_send_leave(device); });
    if (wl_resource* source = source_of(drag)) wl_data_source_send_target(source, nullptr);
}

void enter(Selections::Core& core, const std::shared_ptr<Drag>& drag, wl_resource* surface, double x, double y) {
    drag->focus = WeakResource(surface);
    wl_client* client = wl_resource_get_client(surface);
    if (!reaches(*drag, client)) return;
    const uint32_t serial = wl_display_next_serial(core.display);
    for_devices_of(core, client, [&](wl_resource* device) {
        wl_resource* offer = nullptr;
        if (drag->offered != nullptr) {
            auto negotiated = std::make_shared<DragOffer>(drag, wl_resource_get_version(device));
            offer = make_offer(device, data_device_family, drag->offered, negotiated);
            if (offer == nullptr) return;
            drag->offers.emplace_back(offer);
            if (negotiated->version >= WL_DATA_OFFER_SOURCE_ACTIONS_SINCE_VERSION)
                wl_data_offer_send_source_actions(offer, drag->source_actions);
        }
        wl_data_device_send_enter(device, serial, surface, wl_fixed_from_double(x), wl_fixed_from_double(y), offer);
        if (offer != nullptr) update_action(offer, *offer_data(offer).drag);
    });
}

// Whether the drop may go to the surface under the pointer: a drag without a source always
// may; else one of its offers accepted a type and an action (an offer of before version 3
// is not asked).
bool may_drop(const Drag& drag) {
    if (!drag.focus || !reaches(drag, wl_resource_get_client(drag.focus.get()))) return false;
    if (drag.offered == nullptr) return true;
    for (const WeakResource& offer : drag.offers) {
        if (!offer) continue;
        const DragOffer& negotiated = *offer_data(offer.get()).drag;
        if (negotiated.version < 3 || (negotiated.accepted && negotiated.action.value_or(0) != 0)) return true;
    }
    return false;
}

void end(Selections::Core& core) {
    core.drag.reset();
    if (core.hooks.drag_changed) core.hooks.drag_changed(false);
}

void cancel(Selections::Core& core, Drag& drag) {
    leave(core, drag);
    wl_resource* source = source_of(drag);
    // Sources of before version 3 hear of a cancel only when another selection replaces them.
    if (source_knows(source, 3)) wl_data_source_send_cancelled(source);
    end(core);
}

}  // namespace

DragOffer::~DragOffer() {
    if (!dropped || finished) return;
    wl_resource* source = source_of(*drag);
    if (!source_knows(source, 3)) return;
    // An offer of before version 3 cannot finish: its end is the end of the drop.
    if (version >= 3)
        wl_data_source_send_cancelled(source);
    else
        wl_data_source_send_dnd_finished(source);
}

void start_drag(wl_client*, wl_resource* device, wl_resource* source, wl_resource* origin, wl_resource* icon,
                uint32_t serial) {
    if (icon != nullptr) {
        Surface* surface = Surface::from_resource(icon);
        if (surface != nullptr && !surface->give_role(icon_role)) {
            wl_resource_post_error(device, WL_DATA_DEVICE_ERROR_ROLE, "the drag icon has another role");
            return;
        }
    }
    if (source != nullptr && client_source(source).used) {
        wl_resource_post_error(source, WL_DATA_SOURCE_ERROR_INVALID_SOURCE, "the source was already used");
        return;
    }
    Selections::Core& core = *core_of_device(device);
    if (core.drag != nullptr || !core.hooks.pointer_grab_holds || !core.hooks.pointer_grab_holds(origin, serial)) {
        log::debug("velmora_compositor::selections", "a drag without the pointer's grab does not start");
        return;
    }
    auto drag = std::make_shared<Drag>();
    if (source != nullptr) {
        ClientSource& data = client_source(source);
        data.used = true;
        drag->offered = std::make_shared<SourceOffered>(source, data.events, data.mime_types);
        // A source that names no actions can be copied.
        drag->source_actions = data.dnd_actions.value_or(WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY);
    }
    drag->origin = WeakResource(origin);
    drag->icon = WeakResource(icon);
    core.drag = std::move(drag);
    if (core.hooks.drag_changed) core.hooks.drag_changed(true);
}

void drag_offer_accept(wl_resource*, DragOffer& negotiated, const char* mime_type) {
    if (mime_type != nullptr)
        negotiated.accepted = mime_type;
    else
        negotiated.accepted.reset();
    wl_resource* source = source_of(*negotiated.drag);
    if (source != nullptr && (negotiated.live || negotiated.dropped)) wl_data_source_send_target(source, mime_type);
}

void drag_offer_set_actions(wl_resource* offer, DragOffer& negotiated, uint32_t actions, uint32_t preferred) {
    if ((actions & ~all_dnd_actions) != 0) {
        wl_resource_post_error(offer, WL_DATA_OFFER_ERROR_INVALID_ACTION_MASK, "the actions hold unknown bits");
        return;
    }
    if ((preferred & ~all_dnd_actions) != 0 || std::popcount(preferred) > 1) {
        wl_resource_post_error(offer, WL_DATA_OFFER_ERROR_INVALID_ACTION, "the preferred action is not one action");
        return;
    }
    negotiated.actions = actions;
    negotiated.preferred = preferred;
    if (negotiated.live || negotiated.dropped) update_action(offer, negotiated);
}

void drag_offer_finish(wl_resource* offer, DragOffer& negotiated) {
    if (!negotiated.dropped) {
        wl_resource_post_error(offer, WL_DATA_OFFER_ERROR_INVALID_FINISH, "the offer was not dropped");
        return;
    }
    if (!negotiated.accepted || negotiated.action.value_or(0) == 0) {
        wl_resource_post_error(offer, WL_DATA_OFFER_ERROR_INVALID_OFFER,
                               "the offer finished without a type and an action");
        return;
    }
    negotiated.finished = true;
    wl_resource* source = source_of(*negotiated.drag);
    if (source_knows(source, WL_DATA_SOURCE_DND_FINISHED_SINCE_VERSION)) wl_data_source_send_dnd_finished(source);
}

void drag_motion(Selections::Core& core, wl_resource* surface, double x, double y, uint32_t time) {
    std::shared_ptr<Drag> drag = core.drag;
    if (drag == nullptr) return;
    if (surface != drag->focus.get()) {
        leave(core, *drag);
        if (surface != nullptr) enter(core, drag, surface, x, y);
        return;
    }
    if (surface == nullptr || !reaches(*drag, wl_resource_get_client(surface))) return;
    for_devices_of(core, wl_resource_get_client(surface), [&](wl_resource* device) {
        wl_data_device_send_motion(device, time, wl_fixed_from_double(x), wl_fixed_from_double(y));
    });
}

void drag_drop(Selections::Core& core) {
    std::shared_ptr<Drag> drag = core.drag;
    if (drag == nullptr) return;
    if (!may_drop(*drag)) return cancel(core, *drag);
    for (WeakResource& offer : drag->offers) {
        if (!offer) continue;
        DragOffer& negotiated = *offer_data(offer.get()).drag;
        negotiated.dropped = true;
        negotiated.live = false;
    }
    drag->offers.clear();
    for_devices_of(core, wl_resource_get_client(drag->focus.get()),
                   [](wl_resource* device) { wl_data_device_send_drop(device); });
    wl_resource* source = source_of(*drag);
    if (source_knows(source, WL_DATA_SOURCE_DND_DROP_PERFORMED_SINCE_VERSION))
        wl_data_source_send_dnd_drop_performed(source);
    drag->focus.reset();
    end(core);
}

void drag_cancel(Selections::Core& core) {
    if (std::shared_ptr<Drag> drag = core.drag) cancel(core, *drag);
}

void drag_source_gone(Selections::Core& core) {
    std::shared_ptr<Drag> drag = core.drag;
    if (drag == nullptr || drag->offered == nullptr || drag->offered->source() != nullptr) return;
    leave(core, *drag);
    end(core);
}

}  // namespace velmora::wayland::detail

// Surfaces that keep the screens awake: zwp_idle_inhibit_manager_v1.
#include "idle-inhibit-unstable-v1-server-protocol.h"

#include <memory>
#include <utility>

#include "resource.hpp"
#include "velmora/wayland/globals.hpp"
#include "velmora/wayland/idle_inhibit.hpp"
#include "velmora/wayland/weak_resource.hpp"

namespace velmora::wayland {

namespace {

using Hooks = std::shared_ptr<const IdleInhibitHooks>;

struct Inhibitor {
    WeakResource surface;
    Hooks hooks;
};

const struct zwp_idle_inhibitor_v1_interface inhibitor_implementation = {
    .destroy =
        [](wl_client*, wl_resource* resource) {
            const auto* inhibitor = static_cast<const Inhibitor*>(wl_resource_get_user_data(resource));
            // The object goes first; the hook hears of the surface it named.
            const Hooks hooks = inhibitor->hooks;
            wl_resource* surface = inhibitor->surface.get();
            wl_resource_destroy(resource);
            if (hooks->destroyed) hooks->destroyed(surface);
        },
};

void create_inhibitor(wl_client* client, wl_resource* manager, uint32_t id, wl_resource* surface) {
    wl_resource* resource =
        detail::make_resource(client, zwp_idle_inhibitor_v1_interface, wl_resource_get_version(manager), id);
    if (resource == nullptr) return;
    const Hooks hooks = *static_cast<const Hooks*>(wl_resource_get_user_data(manager));
    detail::implement(resource, &inhibitor_implementation, std::make_unique<Inhibitor>(Inhibitor{WeakResource(surface), hooks}));
    if (hooks->made) hooks->made(surface);
}

const struct zwp_idle_inhibit_manager_v1_interface implementation = {
    .destroy = detail::destroy_request,
    .create_inhibitor = create_inhibitor,
};

}  // namespace

Global idle_inhibit_global(Display& display, IdleInhibitHooks hooks) {
    auto shared = std::make_shared<const IdleInhibitHooks>(std::move(hooks));
    return Global(display, zwp_idle_inhibit_manager_v1_interface, 1, Visibility::everyone,
                  [shared](wl_client* client, uint32_t version, uint32_t id) {
                      wl_resource* resource =
                          detail::make_resource(client, zwp_idle_inhibit_manager_v1_interface, version, id);
                      if (resource != nullptr) detail::implement(resource, &implementation, std::make_unique<Hooks>(shared));
                  });
}

}  // namespace velmora::wayland

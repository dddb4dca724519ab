// The seat: wl_seat at version 9, newer than libwayland's own, through our copy of the
// interfaces. It has a keyboard and a pointer and no touch screen.
#include "wl-seat-v9-server-protocol.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "resource.hpp"
#include "seat_core.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

using Shared = std::shared_ptr<Seat::Core>;

const Shared& core_of(wl_resource* seat) { return *static_cast<const Shared*>(wl_resource_get_user_data(seat)); }

const struct velmora_wl_seat_interface seat_implementation = {
    .get_pointer =
        [](wl_client* client, wl_resource* seat, uint32_t id) {
            wl_resource* pointer = detail::make_resource(client, velmora_wl_pointer_interface,
                                                         wl_resource_get_version(seat), id);
            if (pointer != nullptr) detail::add_pointer(core_of(seat), pointer);
        },
    .get_keyboard =
        [](wl_client* client, wl_resource* seat, uint32_t id) {
            wl_resource* keyboard = detail::make_resource(client, velmora_wl_keyboard_interface,
                                                          wl_resource_get_version(seat), id);
            if (keyboard != nullptr) detail::add_keyboard(core_of(seat), keyboard);
        },
    .get_touch =
        [](wl_client*, wl_resource* seat, uint32_t) {
            wl_resource_post_error(seat, VELMORA_WL_SEAT_ERROR_MISSING_CAPABILITY,
                                   "the seat has no touch screen");
        },
    .release = detail::destroy_request,
};

Global seat_global(Display& display, Shared core) {
    return Global(display, velmora_wl_seat_interface, 9, Visibility::everyone,
                  [core = std::move(core)](wl_client* client, uint32_t version, uint32_t id) {
                      wl_resource* resource =
                          detail::make_resource(client, velmora_wl_seat_interface, version, id);
                      if (resource == nullptr) return;
                      detail::implement(resource, &seat_implementation, std::make_unique<Shared>(core));
                      velmora_wl_seat_send_capabilities(
                          resource, VELMORA_WL_SEAT_CAPABILITY_POINTER | VELMORA_WL_SEAT_CAPABILITY_KEYBOARD);
                      if (version >= VELMORA_WL_SEAT_NAME_SINCE_VERSION)
                          velmora_wl_seat_send_name(resource, core->name.c_str());
                  });
}

}  // namespace

Result<Seat, std::string> Seat::create(Display& display, const SeatSettings& settings) {
    auto keymap = detail::SeatKeymap::load(settings.keymap);
    if (!keymap) return fail(std::move(keymap).error());
    auto core = std::make_shared<Core>(display.raw(), settings, std::move(keymap).value());
    Global global = seat_global(display, core);
    return Seat(std::move(core), std::move(global));
}

Seat::Seat(std::shared_ptr<Core> core, Global global) : core_(std::move(core)), global_(std::move(global)) {}

Seat::Seat(Seat&&) noexcept = default;
Seat& Seat::operator=(Seat&&) noexcept = default;
Seat::~Seat() = default;

void Seat::set_handlers(SeatHandlers handlers) { core_->handlers = std::move(handlers); }

bool Seat::recent_press(wl_client* client, uint32_t serial) const { return detail::recent_press(*core_, client, serial); }

std::shared_ptr<Seat::Core> detail::seat_of(wl_resource* seat) {
    if (seat == nullptr || !wl_resource_instance_of(seat, &velmora_wl_seat_interface, &seat_implementation)) return nullptr;
    return core_of(seat);
}

bool detail::recent_press(const Seat::Core& seat, const wl_client* client, uint32_t serial) {
    return std::any_of(seat.presses.begin(), seat.presses.end(),
                       [&](const Seat::Core::Press& press) {
                           wl_resource* surface = press.surface.get();
                           return surface != nullptr && wl_resource_get_client(surface) == client &&
                                  press.serial == serial;
                       });
}

}  // namespace velmora::wayland

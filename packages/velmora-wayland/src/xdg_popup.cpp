// xdg_popup: grabs and repositions handed to the compositor, and the configures and
// dismissal it sends.
#include "xdg-shell-server-protocol.h"

#include "resource.hpp"
#include "xdg_impl.hpp"

namespace velmora::wayland {

namespace detail {

namespace {

PopupImpl* live(wl_resource* resource) {
    auto* popup = static_cast<PopupImpl*>(wl_resource_get_user_data(resource));
    return popup->live() ? popup : nullptr;
}

void reposition(wl_client*, wl_resource* resource, wl_resource* positioner, uint32_t token) {
    PopupImpl* popup = live(resource);
    if (popup == nullptr) return;
    const Positioner& rules = positioner_of(positioner);
    if (!rules.complete) {
        wl_resource_post_error(popup->xdg->error_target(), XDG_WM_BASE_ERROR_INVALID_POSITIONER,
                               "the positioner needs a size and an anchor rectangle");
        return;
    }
    popup->configures.make_pending() = PopupState{rules.geometry(), rules};
    popup->repositioning = true;
    popup->shell->hooks().reposition_requested(*popup, rules, token);
}

const struct xdg_popup_interface xdg_popup_implementation = {
    .destroy = destroy_request,
    .grab =
        [](wl_client*, wl_resource* resource, wl_resource* seat, uint32_t serial) {
            if (PopupImpl* popup = live(resource)) popup->shell->hooks().grab_requested(*popup, seat, serial);
        },
    .reposition = reposition,
};

uint32_t send(PopupImpl& popup) {
    uint32_t serial = popup.shell->next_serial();
    Rect geometry = popup.configures.take_for(serial).geometry;
    xdg_popup_send_configure(popup.resource, geometry.x, geometry.y, geometry.width, geometry.height);
    xdg_surface_send_configure(popup.xdg->resource, serial);
    popup.repositioning = false;
    return serial;
}

}  // namespace

PopupImpl* PopupImpl::from(wl_resource* resource) {
    if (resource == nullptr || !wl_resource_instance_of(resource, &xdg_popup_interface, &xdg_popup_implementation))
        return nullptr;
    return static_cast<PopupImpl*>(wl_resource_get_user_data(resource));
}

void PopupImpl::end() {
    if (!live()) return;
    // The compositor hears of it once it is out of the live popups.
    erase_one(shell->popups, this);
    shell->hooks().popup_destroyed(*this);
    if (parent != nullptr) erase_one(parent->child_popups, this);
    parent = nullptr;
    xdg->popup = nullptr;
    xdg = nullptr;
}

void make_popup(XdgSurfaceImpl& xdg, uint32_t id, XdgSurfaceImpl* parent, const Positioner& positioner) {
    wl_client* client = wl_resource_get_client(xdg.resource);
    wl_resource* resource = make_resource(client, xdg_popup_interface, wl_resource_get_version(xdg.resource), id);
    if (resource == nullptr) return;
    auto popup = std::make_unique<PopupImpl>();
    popup->shell = xdg.shell;
    popup->resource = resource;
    popup->xdg = &xdg;
    popup->configures.pending = PopupState{positioner.geometry(), positioner};
    if (parent != nullptr) {
        popup->parent = &parent->surface();
        popup->parent->child_popups.push_back(popup.get());
    }
    PopupImpl& made = *popup;
    wl_resource_set_implementation(resource, &xdg_popup_implementation, popup.release(), [](wl_resource* r) {
        std::unique_ptr<PopupImpl> gone(static_cast<PopupImpl*>(wl_resource_get_user_data(r)));
        gone->end();
    });
    xdg.popup = &made;
    xdg.role_made = true;
    made.shell->popups.push_back(&made);
    made.shell->hooks().new_popup(made);
}

}  // namespace detail

using detail::PopupImpl;

Popup* Popup::from_resource(wl_resource* resource) {
    PopupImpl* popup = PopupImpl::from(resource);
    return popup != nullptr && popup->live() ? popup : nullptr;
}

Surface& Popup::surface() const { return PopupImpl::of(*this).xdg->surface(); }

wl_resource* Popup::resource() const { return PopupImpl::of(*this).resource; }

int Popup::version() const { return wl_resource_get_version(resource()); }

Surface* Popup::parent() const { return PopupImpl::of(*this).parent; }

PopupState& Popup::pending() { return PopupImpl::of(*this).configures.make_pending(); }

Result<uint32_t, std::string> Popup::send_configure() {
    PopupImpl& popup = PopupImpl::of(*this);
    if (!popup.live()) return fail(std::string("The popup is gone"));
    bool reactive = popup.configures.pending ? popup.configures.pending->positioner.reactive
                                             : popup.configures.last_configured().positioner.reactive;
    if (popup.configures.initial_sent && !popup.repositioning && !reactive)
        return fail(std::string("The popup has already been configured"));
    return detail::send(popup);
}

uint32_t Popup::send_repositioned(uint32_t token) {
    PopupImpl& popup = PopupImpl::of(*this);
    if (!popup.live()) return 0;
    if (version() >= XDG_POPUP_REPOSITIONED_SINCE_VERSION) xdg_popup_send_repositioned(popup.resource, token);
    return detail::send(popup);
}

void Popup::send_popup_done() { xdg_popup_send_popup_done(resource()); }

bool Popup::initial_configure_sent() const { return PopupImpl::of(*this).configures.initial_sent; }

PopupState Popup::last_configured() const { return PopupImpl::of(*this).configures.last_configured(); }

const PopupState& Popup::current() const { return PopupImpl::of(*this).configures.current; }

std::optional<uint32_t> Popup::current_serial() const { return PopupImpl::of(*this).configures.current_serial; }

}  // namespace velmora::wayland

#pragma once
// What the screen-copy protocol files share: the source an ext_image_capture_source_v1 stands
// for, and globals whose managers keep the compositor's handler.
#include <memory>
#include <optional>
#include <string>

#include "resource.hpp"
#include "velmora/wayland/screen_copy.hpp"

namespace velmora::wayland::detail {

struct CaptureSource {
    // The display its wl_output stood for when it was made; none when that was gone or foreign.
    std::optional<std::string> monitor;
};

using ScreenCopyHandle = std::shared_ptr<ScreenCopyHandler>;

// A privileged global whose every manager object holds the handler (which may be empty).
template <class Implementation>
Global screen_copy_global(Display& display, const wl_interface& interface, int version,
                          const Implementation& implementation, ScreenCopyHandle handler) {
    return Global(
        display, interface, version, Visibility::privileged,
        [&interface, &implementation, handler = std::move(handler)](wl_client* client, uint32_t v, uint32_t id) {
            if (wl_resource* resource = make_resource(client, interface, v, id))
                implement(resource, &implementation, std::make_unique<ScreenCopyHandle>(handler));
        });
}

}  // namespace velmora::wayland::detail

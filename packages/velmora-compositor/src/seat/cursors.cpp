#include "velmora/compositor/seat/cursors.hpp"

#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/windows.hpp"

namespace velmora::compositor {

namespace {

// wp_cursor_shape_device_v1 shapes past zoom_out (34), which the shell has no names for.
constexpr std::uint32_t dnd_ask = 35;
constexpr std::uint32_t all_resize = 36;

}  // namespace

protocol::CursorShape cursor_shape_of(const wayland::CursorImage& cursor) {
    using Kind = wayland::CursorImage::Kind;
    if (cursor.kind == Kind::hidden) return protocol::CursorShape::None;
    if (cursor.kind == Kind::surface) return protocol::CursorShape::Default;
    if (cursor.shape == all_resize) return protocol::CursorShape::Move;
    // Shapes 1 to 34 are the shell's, in the same order.
    if (cursor.shape == 0 || cursor.shape > static_cast<std::uint32_t>(protocol::CursorShape::ZoomOut) ||
        cursor.shape == dnd_ask)
        return protocol::CursorShape::Default;
    return static_cast<protocol::CursorShape>(cursor.shape);
}

void VelmoraCompositor::cursor_image(const wayland::CursorImage& cursor) {
    if (!pointer_app) return;
    hub->tell(protocol::HostMessage::AppCursor{.app_id = *pointer_app, .cursor = cursor_shape_of(cursor)});
}

}  // namespace velmora::compositor

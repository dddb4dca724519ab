#pragma once
// The shape the shell draws for a client's cursor: a hidden cursor is "none", a client's own
// image "default" (its pixels are not passed on), a named shape the shell's spelling of it.
#include "velmora/protocol/window.hpp"
#include "velmora/wayland/seat.hpp"

namespace velmora::compositor {

protocol::CursorShape cursor_shape_of(const wayland::CursorImage& cursor);

}  // namespace velmora::compositor

#pragma once
// A frame the engine captured, taken in: kept as an image of our own, its damage carried into
// the casts that show it, or painted as a browser window's shot.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/compositor/casting/captures.hpp"
#include "velmora/compositor/casting/gpu.hpp"
#include "velmora/compositor/casting/region.hpp"
#include "velmora/compositor/engine/engine.hpp"
#include "velmora/compositor/loop/buffer_rect.hpp"
#include "velmora/host/codecs/screenshot.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {
class Renderer;
}

namespace velmora::compositor::casting::captured {

// Where the picture lies in the frame: its crop, else the whole frame.
BufferRect content_of(const CapturedFrame& frame);

// Shared memory is copied into packed B, G, R, A rows and holds nothing of the engine's; a
// dmabuf is imported with descriptors of its own and holds the engine's buffer. Rows reaching
// past the end of the memory are refused, never read.
Result<captures::Frame, gpu::FillError> snapshot(const CapturedFrame& frame, Renderer* renderer);

// The changed part of a browser window's frame, relative to its content: the damage (or the
// whole content) clipped to the content; none when nothing of it is inside.
std::optional<BufferRect> content_damage(const CapturedFrame& frame);

// A display's damage in the frames of a desk cast laid out over it: one rectangle per piece
// of `pieces` on `screen` that the damage touches, in cast pixels.
std::vector<BufferRect> desk_damage(const CapturedFrame& frame, const region::Screen& screen,
                                    std::span<const region::Piece> pieces);

// The shot of a browser window: its content painted into an image of the content's size.
Result<host::screenshot::Shot, std::string> browser_window_shot(const CapturedFrame& frame, Renderer* renderer);

}  // namespace velmora::compositor::casting::captured

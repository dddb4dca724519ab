#pragma once
// Records nested in the window messages: frame counts, cursor shapes and the client that owns
// a window.
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::protocol {

// One surface's frame counter.
struct AppFrame {
    std::string app_id;
    std::uint32_t frame = 0;
    bool operator==(const AppFrame&) const = default;
};

// A window's frame counter. Its key is left out while it is 0 (empty() is what the writer
// asks), and an absent key reads as 0.
struct FrameCount {
    std::uint32_t value = 0;
    bool empty() const { return value == 0; }
    bool operator==(const FrameCount&) const = default;
};

// Spelled in kebab-case, as cursor themes name their shapes.
enum class CursorShape {
    None,
    Default,
    ContextMenu,
    Help,
    Pointer,
    Progress,
    Wait,
    Cell,
    Crosshair,
    Text,
    VerticalText,
    Alias,
    Copy,
    Move,
    NoDrop,
    NotAllowed,
    Grab,
    Grabbing,
    EResize,
    NResize,
    NeResize,
    NwResize,
    SResize,
    SeResize,
    SwResize,
    WResize,
    EwResize,
    NsResize,
    NeswResize,
    NwseResize,
    ColResize,
    RowResize,
    AllScroll,
    ZoomIn,
    ZoomOut,
};

// What a sandboxed client's security context declared; unset values are written as null.
struct Sandbox {
    std::optional<std::string> engine;
    std::optional<std::string> app_id;
    std::optional<std::string> instance_id;
    bool operator==(const Sandbox&) const = default;
};

// The client process behind a window, from its connection's credentials.
struct Owner {
    std::int32_t pid = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::optional<std::uint64_t> pidfd_inode;
    std::optional<Sandbox> sandbox;
    bool operator==(const Owner&) const = default;
};

}  // namespace velmora::protocol

/*
 * Gives window.hpp's records their JSON form: CursorShape's kebab-case names, three field-by-field
 * records, and a hand-written codec for FrameCount. Owner's sandbox field maps through the Sandbox
 * record.
 */
#pragma once
// The JSON mapping of the records in window.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/protocol/window.hpp"

namespace velmora::protocol {

// Thirty-five names in CursorShape's order; NeswResize is "nesw-resize".
constexpr auto json_values(CursorShape) {
    return json::values("none", "default", "context-menu", "help", "pointer", "progress", "wait", "cell", "crosshair",
                        "text", "vertical-text", "alias", "copy", "move", "no-drop", "not-allowed", "grab", "grabbing",
                        "e-resize", "n-resize", "ne-resize", "nw-resize", "s-resize", "se-resize", "sw-resize",
                        "w-resize", "ew-resize", "ns-resize", "nesw-resize", "nwse-resize", "col-resize", "row-resize",
                        "all-scroll", "zoom-in", "zoom-out");
}

constexpr auto json_record(json::Of<AppFrame>) {
    return json::record("AppFrame", json::field("app_id", &AppFrame::app_id),
                        json::field("frame", &AppFrame::frame));
}

constexpr auto json_record(json::Of<Sandbox>) {
    return json::record("Sandbox", json::field("engine", &Sandbox::engine), json::field("app_id", &Sandbox::app_id),
                        json::field("instance_id", &Sandbox::instance_id));
}

constexpr auto json_record(json::Of<Owner>) {
    return json::record("Owner", json::field("pid", &Owner::pid), json::field("uid", &Owner::uid),
                        json::field("gid", &Owner::gid), json::field("pidfd_inode", &Owner::pidfd_inode),
                        json::field("sandbox", &Owner::sandbox));
}

}  // namespace velmora::protocol

// FrameCount is a bare JSON number, not an object with a value key.
template <>
struct velmora::json::Codec<velmora::protocol::FrameCount> {
    template <class D>
    static Fault read(D& d, velmora::protocol::FrameCount& out) {
        // Reads straight into value with the uint32 codec and passes its Fault back unchanged.
        return Codec<std::uint32_t>::read(d, out.value);
    }
    // Writes the number even when it is 0; leaving the key out is up to the record's writer,
    // through empty().
    static void write(Writer& w, const velmora::protocol::FrameCount& v) { w.unsigned_integer(v.value); }
};

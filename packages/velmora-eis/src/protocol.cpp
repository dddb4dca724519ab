// The EIS protocol's message tables, as published with the protocol's definition.
#include "velmora/eis/protocol.hpp"

#include <array>

namespace velmora::eis {

namespace {

// Each entry holds a name, a signature and the version that introduced it. Its index in the array
// is its opcode, so the order must follow the protocol. Each letter of the signature is one
// argument for decode_one: u, i and f take four bytes; t, x, n and o take eight; s is a string;
// and h is a descriptor carried beside the bytes.
constexpr MessageSpec handshake_requests[] = {
    {"handshake_version", "u", 1}, {"finish", "", 1}, {"context_type", "u", 1}, {"name", "s", 1},
    {"interface_version", "su", 1}};
constexpr MessageSpec handshake_events[] = {
    {"handshake_version", "u", 1}, {"interface_version", "su", 1}, {"connection", "unu", 1}};

constexpr MessageSpec connection_requests[] = {{"sync", "nu", 1}, {"disconnect", "", 1}};
constexpr MessageSpec connection_events[] = {
    {"disconnected", "uus", 1}, {"seat", "nu", 1}, {"invalid_object", "ut", 1}, {"ping", "nu", 1}};

// A callback has no requests and a pingpong has no events. Their empty tables make decode_one
// refuse any opcode that comes in that direction.
constexpr MessageSpec callback_events[] = {{"done", "t", 1}};
constexpr MessageSpec pingpong_requests[] = {{"done", "t", 1}};

constexpr MessageSpec seat_requests[] = {{"release", "", 1}, {"bind", "t", 1}};
constexpr MessageSpec seat_events[] = {
    {"destroyed", "u", 1}, {"name", "s", 1}, {"capability", "ts", 1}, {"done", "", 1}, {"device", "nu", 1}};

constexpr MessageSpec device_requests[] = {
    {"release", "", 1}, {"start_emulating", "uu", 1}, {"stop_emulating", "u", 1}, {"frame", "ut", 1}};
// region_mapping_id needs version 2, so decode_one accepts it only on a device negotiated at that
// version or above.
constexpr MessageSpec device_events[] = {
    {"destroyed", "u", 1},       {"name", "s", 1},         {"device_type", "u", 1},
    {"dimensions", "uu", 1},     {"region", "uuuuf", 1},   {"interface", "nsu", 1},
    {"done", "", 1},             {"resumed", "u", 1},      {"paused", "u", 1},
    {"start_emulating", "uu", 1}, {"stop_emulating", "u", 1}, {"frame", "ut", 1},
    {"region_mapping_id", "s", 2}};

constexpr MessageSpec pointer_requests[] = {{"release", "", 1}, {"motion_relative", "ff", 1}};
constexpr MessageSpec pointer_events[] = {{"destroyed", "u", 1}, {"motion_relative", "ff", 1}};

constexpr MessageSpec pointer_absolute_requests[] = {{"release", "", 1}, {"motion_absolute", "ff", 1}};
constexpr MessageSpec pointer_absolute_events[] = {{"destroyed", "u", 1}, {"motion_absolute", "ff", 1}};

constexpr MessageSpec scroll_requests[] = {
    {"release", "", 1}, {"scroll", "ff", 1}, {"scroll_discrete", "ii", 1}, {"scroll_stop", "uuu", 1}};
constexpr MessageSpec scroll_events[] = {
    {"destroyed", "u", 1}, {"scroll", "ff", 1}, {"scroll_discrete", "ii", 1}, {"scroll_stop", "uuu", 1}};

constexpr MessageSpec button_requests[] = {{"release", "", 1}, {"button", "uu", 1}};
constexpr MessageSpec button_events[] = {{"destroyed", "u", 1}, {"button", "uu", 1}};

constexpr MessageSpec keyboard_requests[] = {{"release", "", 1}, {"key", "uu", 1}};
constexpr MessageSpec keyboard_events[] = {
    {"destroyed", "u", 1}, {"keymap", "uuh", 1}, {"key", "uu", 1}, {"modifiers", "uuuuu", 1}};

constexpr MessageSpec touchscreen_requests[] = {
    {"release", "", 1}, {"down", "uff", 1}, {"motion", "uff", 1}, {"up", "u", 1}, {"cancel", "u", 2}};
constexpr MessageSpec touchscreen_events[] = {
    {"destroyed", "u", 1}, {"down", "uff", 1}, {"motion", "uff", 1}, {"up", "u", 1}, {"cancel", "u", 2}};

// The order must match the Interface enumeration, because spec indexes this array by the
// enumerator's value. The second field is the version this side speaks, and Connection::version
// takes the lower of it and the client's version.
const std::array<InterfaceSpec, interface_count> interfaces = {{
    {"ei_handshake", 1, handshake_requests, handshake_events},
    {"ei_connection", 1, connection_requests, connection_events},
    {"ei_callback", 1, {}, callback_events},
    {"ei_pingpong", 1, pingpong_requests, {}},
    {"ei_seat", 1, seat_requests, seat_events},
    {"ei_device", 1, device_requests, device_events},
    {"ei_pointer", 1, pointer_requests, pointer_events},
    {"ei_pointer_absolute", 1, pointer_absolute_requests, pointer_absolute_events},
    {"ei_scroll", 1, scroll_requests, scroll_events},
    {"ei_button", 1, button_requests, button_events},
    {"ei_keyboard", 1, keyboard_requests, keyboard_events},
    {"ei_touchscreen", 2, touchscreen_requests, touchscreen_events},
}};

}  // namespace

const InterfaceSpec& spec(Interface interface) { return interfaces[static_cast<size_t>(interface)]; }

// This is a linear search by exact name. A name not in the table gives nullopt, which the
// handshake treats as an interface it does not speak.
std::optional<Interface> interface_named(std::string_view name) {
    for (size_t i = 0; i < interfaces.size(); ++i)
        if (interfaces[i].name == name) return static_cast<Interface>(i);
    return std::nullopt;
}

}  // namespace velmora::eis

#pragma once
// The EIS protocol's interfaces, their message numbers and the values of its enums.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::eis {

enum class Interface : uint8_t {
    Handshake,
    Connection,
    Callback,
    Pingpong,
    Seat,
    Device,
    Pointer,
    PointerAbsolute,
    Scroll,
    Button,
    Keyboard,
    Touchscreen,
};
inline constexpr int interface_count = 12;

// Argument kinds, one letter each in a message's signature: u uint32, i int32, f float,
// t uint64, x int64, n new object id, o object id, s string, h file descriptor.
struct MessageSpec {
    std::string_view name;
    std::string_view signature;
    uint32_t since;  // the interface version that brought the message
};

struct InterfaceSpec {
    std::string_view name;  // "ei_pointer"
    uint32_t version;       // the highest version this layer speaks
    std::span<const MessageSpec> requests;
    std::span<const MessageSpec> events;
};

const InterfaceSpec& spec(Interface interface);

// The interfaces a device is made of (pointer to touchscreen).
constexpr bool is_input_interface(Interface interface) {
    return interface >= Interface::Pointer && interface <= Interface::Touchscreen;
}
std::optional<Interface> interface_named(std::string_view name);

// The id of the handshake object, and where the ids the server hands out begin; a client's
// own ids stay below it.
inline constexpr uint64_t handshake_object = 0;
inline constexpr uint64_t first_server_id = 0xff00000000000000ULL;

enum class ContextType : uint32_t { Receiver = 1, Sender = 2 };
enum class DisconnectReason : uint32_t { Disconnected = 0, Error = 1, Mode = 2, Protocol = 3, Value = 4, Transport = 5 };
enum class DeviceType : uint32_t { Virtual = 1, Physical = 2 };
enum class ButtonState : uint32_t { Released = 0, Press = 1 };
enum class KeyState : uint32_t { Released = 0, Press = 1 };
enum class KeymapType : uint32_t { Xkb = 1 };

// Message numbers, requests (client to server) and events (server to client).
namespace request {
namespace handshake { enum : uint32_t { handshake_version, finish, context_type, name, interface_version }; }
namespace connection { enum : uint32_t { sync, disconnect }; }
namespace pingpong { enum : uint32_t { done }; }
namespace seat { enum : uint32_t { release, bind }; }
namespace device { enum : uint32_t { release, start_emulating, stop_emulating, frame }; }
namespace pointer { enum : uint32_t { release, motion_relative }; }
namespace pointer_absolute { enum : uint32_t { release, motion_absolute }; }
namespace scroll { enum : uint32_t { release, scroll, scroll_discrete, scroll_stop }; }
namespace button { enum : uint32_t { release, button }; }
namespace keyboard { enum : uint32_t { release, key }; }
namespace touchscreen { enum : uint32_t { release, down, motion, up, cancel }; }
}  // namespace request

namespace event {
namespace handshake { enum : uint32_t { handshake_version, interface_version, connection }; }
namespace connection { enum : uint32_t { disconnected, seat, invalid_object, ping }; }
namespace callback { enum : uint32_t { done }; }
namespace seat { enum : uint32_t { destroyed, name, capability, done, device }; }
namespace device {
enum : uint32_t {
    destroyed, name, device_type, dimensions, region, interface, done, resumed, paused,
    start_emulating, stop_emulating, frame, region_mapping_id
};
}
namespace pointer { enum : uint32_t { destroyed, motion_relative }; }
namespace pointer_absolute { enum : uint32_t { destroyed, motion_absolute }; }
namespace scroll { enum : uint32_t { destroyed, scroll, scroll_discrete, scroll_stop }; }
namespace button { enum : uint32_t { destroyed, button }; }
namespace keyboard { enum : uint32_t { destroyed, keymap, key, modifiers }; }
namespace touchscreen { enum : uint32_t { destroyed, down, motion, up, cancel }; }
}  // namespace event

}  // namespace velmora::eis

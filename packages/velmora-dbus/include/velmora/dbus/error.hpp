#pragma once
// A D-Bus error as a value: the error's name and its human text, as the bus carries them.
#include <string>

namespace velmora::dbus {

namespace error_name {
inline constexpr const char* failed = "org.freedesktop.DBus.Error.Failed";
inline constexpr const char* invalid_args = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr const char* access_denied = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr const char* disconnected = "org.freedesktop.DBus.Error.Disconnected";
// A call that got no answer in time.
inline constexpr const char* no_reply = "org.freedesktop.DBus.Error.NoReply";
inline constexpr const char* service_unknown = "org.freedesktop.DBus.Error.ServiceUnknown";
inline constexpr const char* unknown_object = "org.freedesktop.DBus.Error.UnknownObject";
inline constexpr const char* unknown_interface = "org.freedesktop.DBus.Error.UnknownInterface";
inline constexpr const char* unknown_method = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr const char* unknown_property = "org.freedesktop.DBus.Error.UnknownProperty";
inline constexpr const char* property_read_only = "org.freedesktop.DBus.Error.PropertyReadOnly";
// A message past a limit, such as a reply larger than limits.hpp lets us decode.
inline constexpr const char* limits_exceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
}  // namespace error_name

struct Error {
    std::string name;
    std::string message;

    // "name: message", or the name alone when there is no message.
    std::string text() const;

    bool operator==(const Error&) const = default;

    static Error failed(std::string message);
    static Error invalid_args(std::string message);
    static Error access_denied(std::string message);
    // The connection has closed, or its thread has ended.
    static Error disconnected();
    // An error number as the bus library names it ("System.Error.ENOENT") with its system text.
    static Error from_errno(int code);
};

// Whether a text may stand as an error or interface name: dot-separated elements of
// [A-Za-z0-9_] not starting with a digit, at least two of them, at most 255 bytes.
bool is_valid_interface_name(const std::string& name);
// A unique name (":1.42") or a well-known one ("org.example.App", hyphens allowed).
bool is_valid_bus_name(const std::string& name);
// A method or signal name: one element of [A-Za-z0-9_] not starting with a digit.
bool is_valid_member_name(const std::string& name);

}  // namespace velmora::dbus

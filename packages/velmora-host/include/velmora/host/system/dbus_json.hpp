#pragma once
// D-Bus bodies as pages write them: a signature text and the JSON text of an array with one
// value per argument. Reading checks every value against its type and says which one does not
// fit; the JSON of a received body never fails.
#include <string>
#include <string_view>

#include "velmora/dbus/variant.hpp"
#include "velmora/json/value.hpp"
#include "velmora/result.hpp"

namespace velmora::host::dbus_json {

// Why a page's body does not fit its signature.
struct NotABody {
    std::string message;
    bool operator==(const NotABody&) const = default;
};

// The arguments of a method call, in the order of the signature's types.
Result<dbus::Body, NotABody> read(std::string_view signature, std::string_view body);
// One value of one complete type.
Result<dbus::Variant, NotABody> value(std::string_view type, const json::Value& given);
json::Value json(const dbus::Variant& value);
// Compact JSON text of the array of the values' JSON; "[]" for none.
std::string written(const dbus::Body& body);

// A received body as the page gets it: its signature text and its body text.
struct BodyText {
    std::string signature;
    std::string body;
};
BodyText body_of(const dbus::Body& body);

}  // namespace velmora::host::dbus_json

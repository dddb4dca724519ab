#include "velmora/dbus/variant.hpp"

#include "velmora/dbus/signature.hpp"
#include "velmora/invariant.hpp"

namespace velmora::dbus {

Variant::Variant(std::string signature, Basic basic, std::vector<Variant> items)
    : signature_(std::move(signature)), basic_(std::move(basic)), items_(std::move(items)) {}

Variant::Variant(uint8_t value) : Variant("y", Basic(std::in_place_type<uint8_t>, value), {}) {}
Variant::Variant(bool value) : Variant("b", Basic(std::in_place_type<bool>, value), {}) {}
Variant::Variant(int16_t value) : Variant("n", Basic(std::in_place_type<int16_t>, value), {}) {}
Variant::Variant(uint16_t value) : Variant("q", Basic(std::in_place_type<uint16_t>, value), {}) {}
Variant::Variant(int32_t value) : Variant("i", Basic(std::in_place_type<int32_t>, value), {}) {}
Variant::Variant(uint32_t value) : Variant("u", Basic(std::in_place_type<uint32_t>, value), {}) {}
Variant::Variant(int64_t value) : Variant("x", Basic(std::in_place_type<int64_t>, value), {}) {}
Variant::Variant(uint64_t value) : Variant("t", Basic(std::in_place_type<uint64_t>, value), {}) {}
Variant::Variant(double value) : Variant("d", Basic(std::in_place_type<double>, value), {}) {}
Variant::Variant(std::string value)
    : Variant("s", Basic(std::in_place_type<std::string>, std::move(value)), {}) {}
Variant::Variant(const char* value) : Variant(std::string(value)) {}
Variant::Variant(ObjectPath value)
    : Variant("o", Basic(std::in_place_type<std::string>, std::move(value.value)), {}) {}
Variant::Variant(Signature value)
    : Variant("g", Basic(std::in_place_type<std::string>, std::move(value.value)), {}) {}
Variant::Variant(UnixFd value)
    : Variant("h", Basic(std::in_place_type<UnixFd>, std::move(value)), {}) {}

Variant Variant::array(std::string element_signature, std::vector<Variant> items) {
    std::string signature = "a" + element_signature;
    check(is_complete_type(signature), "an array's element is one complete type");
    for (const Variant& item : items) {
        check(item.signature() == element_signature,
              "every item of an array has the array's element type");
    }
    if (element_signature == "y") {
        std::vector<uint8_t> bytes;
        bytes.reserve(items.size());
        for (const Variant& item : items) bytes.push_back(*item.basic<uint8_t>('y'));
        return byte_array(std::move(bytes));
    }
    return Variant(std::move(signature), Basic(), std::move(items));
}

std::vector<uint8_t> Variant::take_byte_data() {
    std::vector<uint8_t> taken;
    if (signature_ != "ay") return taken;
    if (auto* bytes = std::get_if<std::vector<uint8_t>>(&basic_)) taken.swap(*bytes);
    return taken;
}

Variant Variant::byte_array(std::vector<uint8_t> bytes) {
    return Variant("ay", Basic(std::in_place_type<std::vector<uint8_t>>, std::move(bytes)), {});
}

Variant Variant::structure(std::vector<Variant> fields) {
    check(!fields.empty(), "a structure has at least one field");
    std::string signature = "(";
    for (const Variant& field : fields) signature += field.signature();
    signature += ")";
    return Variant(std::move(signature), Basic(), std::move(fields));
}

Variant Variant::dict_entry(Variant key, Variant value) {
    const std::string& key_type = key.signature();
    check(key_type.size() == 1 && std::string_view("ybnqiuxtdsogh").find(key_type.front()) !=
                                      std::string_view::npos,
          "a dictionary key is of a basic type");
    std::string signature = "{" + key_type + value.signature() + "}";
    std::vector<Variant> items;
    items.reserve(2);
    items.push_back(std::move(key));
    items.push_back(std::move(value));
    return Variant(std::move(signature), Basic(), std::move(items));
}

Variant Variant::boxed(Variant inner) {
    std::vector<Variant> items;
    items.push_back(std::move(inner));
    return Variant("v", Basic(), std::move(items));
}

bool Variant::operator==(const Variant& other) const {
    return signature_ == other.signature_ && basic_ == other.basic_ && items_ == other.items_;
}

std::string body_signature(const Body& body) {
    std::string signature;
    for (const Variant& argument : body) signature += argument.signature();
    return signature;
}

namespace detail {
Error body_mismatch(const std::string& got, const std::string& expected) {
    return Error::invalid_args("the arguments have the signature \"" + got + "\", not \"" +
                               expected + "\"");
}
}  // namespace detail

}  // namespace velmora::dbus

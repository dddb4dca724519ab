#pragma once
// One D-Bus value together with its type, and the mapping between C++ types and D-Bus types:
//   uint8_t y, bool b, int16_t n, uint16_t q, int32_t i, uint32_t u, int64_t x, uint64_t t,
//   double d, std::string s, ObjectPath o, Signature g, UnixFd h, Variant v,
//   std::vector<T> aT, std::map<K, V> a{KV}, std::tuple<T...> (T...).
// Reading is strict: a value of another type than the one asked for reads as nothing.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/dbus/error.hpp"
#include "velmora/dbus/types.hpp"
#include "velmora/result.hpp"

namespace velmora::dbus {

class Variant;
// The arguments of a message, in order.
using Body = std::vector<Variant>;
// An a{sv} dictionary: option and property maps.
using VariantMap = std::map<std::string, Variant>;

template <class T>
struct DBusType;

class Variant {
public:
    Variant(uint8_t value);
    Variant(bool value);
    Variant(int16_t value);
    Variant(uint16_t value);
    Variant(int32_t value);
    Variant(uint32_t value);
    Variant(int64_t value);
    Variant(uint64_t value);
    Variant(double value);
    Variant(std::string value);
    Variant(const char* value);
    Variant(ObjectPath value);
    Variant(Signature value);
    Variant(UnixFd value);

    // Every item must have the element type; the element may be a dict entry ("{sv}").
    static Variant array(std::string element_signature, std::vector<Variant> items);
    // An ay, held compactly (icon pixmaps, file contents).
    static Variant byte_array(std::vector<uint8_t> bytes);
    // At least one field.
    static Variant structure(std::vector<Variant> fields);
    // The key must be of a basic type.
    static Variant dict_entry(Variant key, Variant value);
    // A value of type v holding inner.
    static Variant boxed(Variant inner);

    // The D-Bus value of a C++ value (of(Variant) boxes it into a v).
    template <class T>
    static Variant of(const T& value) {
        return DBusType<T>::to(value);
    }
    // The C++ value when the D-Bus type is exactly T's (as<Variant>() unboxes a v).
    template <class T>
    std::optional<T> as() const {
        return DBusType<T>::from(*this);
    }

    const std::string& signature() const { return signature_; }
    // The type code: y b n q i u x t d s o g h, a for arrays, ( for structures, { for dict
    // entries, v for variants.
    char type() const { return signature_.front(); }
    // Array items, structure fields, a dict entry's key and value, a variant's inner value;
    // empty for basic values and for byte arrays, whose bytes are in byte_data().
    const std::vector<Variant>& items() const { return items_; }
    // The bytes of an ay; null for every other type.
    const std::vector<uint8_t>* byte_data() const {
        return signature_ == "ay" ? std::get_if<std::vector<uint8_t>>(&basic_) : nullptr;
    }
    // The bytes of an ay, moved out and the array left empty, for a value too large to copy;
    // empty for every other type.
    std::vector<uint8_t> take_byte_data();

    bool operator==(const Variant& other) const;

    // The basic value when the type code is `code`; strings of types s, o and g are held as
    // std::string.
    template <class T>
    const T* basic(char code) const {
        if (signature_.size() != 1 || signature_.front() != code) return nullptr;
        return std::get_if<T>(&basic_);
    }

private:
    using Basic = std::variant<std::monostate, uint8_t, bool, int16_t, uint16_t, int32_t,
                               uint32_t, int64_t, uint64_t, double, std::string, UnixFd,
                               std::vector<uint8_t>>;
    Variant(std::string signature, Basic basic, std::vector<Variant> items);

    std::string signature_;
    Basic basic_;
    std::vector<Variant> items_;
};

// The signature of a body: its arguments' signatures in order.
std::string body_signature(const Body& body);

template <class... Ts>
std::string signature_of() {
    return (std::string() + ... + DBusType<Ts>::signature());
}

namespace detail {
template <class T, char Code>
struct BasicType {
    static std::string signature() { return std::string(1, Code); }
    static Variant to(const T& value) { return Variant(value); }
    static std::optional<T> from(const Variant& value) {
        if (const T* held = value.basic<T>(Code)) return *held;
        return std::nullopt;
    }
};
}  // namespace detail

template <> struct DBusType<uint8_t> : detail::BasicType<uint8_t, 'y'> {};
template <> struct DBusType<bool> : detail::BasicType<bool, 'b'> {};
template <> struct DBusType<int16_t> : detail::BasicType<int16_t, 'n'> {};
template <> struct DBusType<uint16_t> : detail::BasicType<uint16_t, 'q'> {};
template <> struct DBusType<int32_t> : detail::BasicType<int32_t, 'i'> {};
template <> struct DBusType<uint32_t> : detail::BasicType<uint32_t, 'u'> {};
template <> struct DBusType<int64_t> : detail::BasicType<int64_t, 'x'> {};
template <> struct DBusType<uint64_t> : detail::BasicType<uint64_t, 't'> {};
template <> struct DBusType<double> : detail::BasicType<double, 'd'> {};
template <> struct DBusType<std::string> : detail::BasicType<std::string, 's'> {};
template <> struct DBusType<UnixFd> : detail::BasicType<UnixFd, 'h'> {};

template <>
struct DBusType<ObjectPath> {
    static std::string signature() { return "o"; }
    static Variant to(const ObjectPath& value) { return Variant(value); }
    static std::optional<ObjectPath> from(const Variant& value) {
        if (const auto* held = value.basic<std::string>('o')) return ObjectPath{*held};
        return std::nullopt;
    }
};

template <>
struct DBusType<Signature> {
    static std::string signature() { return "g"; }
    static Variant to(const Signature& value) { return Variant(value); }
    static std::optional<Signature> from(const Variant& value) {
        if (const auto* held = value.basic<std::string>('g')) return Signature{*held};
        return std::nullopt;
    }
};

template <>
struct DBusType<Variant> {
    static std::string signature() { return "v"; }
    static Variant to(const Variant& value) { return Variant::boxed(value); }
    static std::optional<Variant> from(const Variant& value) {
        if (value.type() != 'v') return std::nullopt;
        return value.items().front();
    }
};

template <class T>
struct DBusType<std::vector<T>> {
    static std::string signature() { return "a" + DBusType<T>::signature(); }
    static Variant to(const std::vector<T>& values) {
        std::vector<Variant> items;
        items.reserve(values.size());
        for (const T& value : values) items.push_back(DBusType<T>::to(value));
        return Variant::array(DBusType<T>::signature(), std::move(items));
    }
    static std::optional<std::vector<T>> from(const Variant& value) {
        if (value.signature() != signature()) return std::nullopt;
        std::vector<T> out;
        out.reserve(value.items().size());
        for (const Variant& item : value.items()) out.push_back(*DBusType<T>::from(item));
        return out;
    }
};

template <>
struct DBusType<std::vector<uint8_t>> {
    static std::string signature() { return "ay"; }
    static Variant to(const std::vector<uint8_t>& bytes) { return Variant::byte_array(bytes); }
    static std::optional<std::vector<uint8_t>> from(const Variant& value) {
        if (const auto* bytes = value.byte_data()) return *bytes;
        return std::nullopt;
    }
};

template <class K, class V>
struct DBusType<std::map<K, V>> {
    static std::string entry_signature() {
        return "{" + DBusType<K>::signature() + DBusType<V>::signature() + "}";
    }
    static std::string signature() { return "a" + entry_signature(); }
    static Variant to(const std::map<K, V>& values) {
        std::vector<Variant> items;
        items.reserve(values.size());
        for (const auto& [key, value] : values) {
            items.push_back(Variant::dict_entry(DBusType<K>::to(key), DBusType<V>::to(value)));
        }
        return Variant::array(entry_signature(), std::move(items));
    }
    // A key that comes twice keeps its later value.
    static std::optional<std::map<K, V>> from(const Variant& value) {
        if (value.signature() != signature()) return std::nullopt;
        std::map<K, V> out;
        for (const Variant& entry : value.items()) {
            out.insert_or_assign(*DBusType<K>::from(entry.items()[0]),
                                 *DBusType<V>::from(entry.items()[1]));
        }
        return out;
    }
};

template <class... Ts>
struct DBusType<std::tuple<Ts...>> {
    static_assert(sizeof...(Ts) > 0, "a D-Bus structure has at least one field");
    static std::string signature() { return "(" + signature_of<Ts...>() + ")"; }
    static Variant to(const std::tuple<Ts...>& value) {
        return std::apply(
            [](const Ts&... fields) { return Variant::structure({DBusType<Ts>::to(fields)...}); },
            value);
    }
    static std::optional<std::tuple<Ts...>> from(const Variant& value) {
        if (value.signature() != signature()) return std::nullopt;
        return read(value.items(), std::index_sequence_for<Ts...>{});
    }

private:
    template <std::size_t... I>
    static std::tuple<Ts...> read(const std::vector<Variant>& fields, std::index_sequence<I...>) {
        return std::tuple<Ts...>(*DBusType<Ts>::from(fields[I])...);
    }
};

// One option of an a{sv} map: nothing when absent or of another type.
template <class T>
std::optional<T> lookup(const VariantMap& map, const std::string& key) {
    const auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second.template as<T>();
}

namespace detail {
template <class T>
Variant packed(T&& value) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*> ||
                  std::is_same_v<D, std::string_view>) {
        return Variant(std::string(value));
    } else {
        return DBusType<D>::to(value);
    }
}

template <class... Ts, std::size_t... I>
std::tuple<Ts...> read_each(const Body& body, std::index_sequence<I...>) {
    return std::tuple<Ts...>(*DBusType<Ts>::from(body[I])...);
}

Error body_mismatch(const std::string& got, const std::string& expected);
}  // namespace detail

// A body of C++ values: pack(std::uint64_t{tid}, -8) has the signature "ti".
template <class... Ts>
Body pack(Ts&&... values) {
    Body body;
    body.reserve(sizeof...(Ts));
    (body.push_back(detail::packed(std::forward<Ts>(values))), ...);
    return body;
}

// The body as C++ values when its signature is exactly theirs; InvalidArgs otherwise.
template <class... Ts>
Result<std::tuple<Ts...>, Error> read_body(const Body& body) {
    const std::string expected = signature_of<Ts...>();
    std::string got = body_signature(body);
    if (got != expected) return fail(detail::body_mismatch(got, expected));
    return detail::read_each<Ts...>(body, std::index_sequence_for<Ts...>{});
}

}  // namespace velmora::dbus

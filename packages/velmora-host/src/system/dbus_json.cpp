/*
 * Converts between the JSON text pages send and D-Bus values, in both directions. read() checks a
 * body signature, parses the JSON array and hands each element with its complete type to value(),
 * which dispatches on the type's first character to the basic, variant, array, dictionary or
 * structure readers; these recurse back into value() for inner types. json() walks a variant the
 * other way, and written() and body_of() turn a whole body into its signature and JSON text.
 * Dictionaries are ordered by the same member-name text in both directions.
 */
#include "velmora/host/system/dbus_json.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/dbus/signature.hpp"
#include "velmora/dbus/types.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"

namespace velmora::host::dbus_json {

namespace {

using Kind = json::Value::Kind;

// Every refusal message is built here, from the JSON text of the offending value and the D-Bus
// type it was meant to fill.
NotABody not_a(const json::Value& given, std::string_view type) {
    return NotABody{json::to_string(given) + " is not a " + std::string(type)};
}

// An integer literal within [low, high]; floats (fractions, exponents, numbers beyond 64 bits)
// never are.
std::optional<std::int64_t> signed_in(const json::Value& given, std::int64_t low, std::int64_t high) {
    // A non-negative literal arrives as Unsigned and only needs the upper bound; for 'n' (high
    // 32767) the literal 40000 is refused here.
    if (given.kind() == Kind::Unsigned) {
        const std::uint64_t u = given.as_unsigned();
        if (u > static_cast<std::uint64_t>(high)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    // Signed holds negative literals and both ends apply, so -40000 is out of range for 'n'.
    if (given.kind() == Kind::Signed) {
        const std::int64_t i = given.as_signed();
        if (i < low || i > high) return std::nullopt;
        return i;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> unsigned_up_to(const json::Value& given, std::uint64_t high) {
    // Only Unsigned passes: a negative literal is Signed and refused, so -1 is never a 'y', 'q',
    // 'u' or 't'.
    if (given.kind() != Kind::Unsigned || given.as_unsigned() > high) return std::nullopt;
    return given.as_unsigned();
}

// The complete types several complete types stand for inside a variant: the one itself, or the
// structure of them; nothing when the text is no run of complete types.
std::optional<std::string> variant_type(const std::string& signature) {
    // A signature of "si" splits into two types and comes back as "(si)"; "s" comes back
    // unchanged. An empty one is refused either here or later by value(), which refuses an empty
    // type.
    auto types = dbus::split_signature(signature);
    if (!types) return std::nullopt;
    if (types->size() <= 1) return signature;
    std::string structure = "(" + signature + ")";
    // Wrapping can still fail the completeness check, and then the signature is refused.
    if (!dbus::is_complete_type(structure)) return std::nullopt;
    return structure;
}

// code is the type's first character and type its full text, used only in refusal messages; codes
// the numeric switch does not match fall through to the string checks below.
Result<dbus::Variant, NotABody> basic(char code, std::string_view type, const json::Value& given) {
    const auto refused = [&] { return fail(not_a(given, type)); };
    switch (code) {
        case 'y':
            if (auto u = unsigned_up_to(given, UINT8_MAX)) return dbus::Variant(static_cast<std::uint8_t>(*u));
            return refused();
        case 'b':
            if (given.kind() == Kind::Bool) return dbus::Variant(given.as_bool());
            return refused();
        case 'n':
            if (auto i = signed_in(given, INT16_MIN, INT16_MAX)) return dbus::Variant(static_cast<std::int16_t>(*i));
            return refused();
        case 'q':
            if (auto u = unsigned_up_to(given, UINT16_MAX)) return dbus::Variant(static_cast<std::uint16_t>(*u));
            return refused();
        case 'i':
            if (auto i = signed_in(given, INT32_MIN, INT32_MAX)) return dbus::Variant(static_cast<std::int32_t>(*i));
            return refused();
        case 'u':
            if (auto u = unsigned_up_to(given, UINT32_MAX)) return dbus::Variant(static_cast<std::uint32_t>(*u));
            return refused();
        case 'x':
            if (auto i = signed_in(given, INT64_MIN, INT64_MAX)) return dbus::Variant(*i);
            return refused();
        case 't':
            if (auto u = unsigned_up_to(given, UINT64_MAX)) return dbus::Variant(*u);
            return refused();
        // Integer literals are widened to double, so 3 reads as 3.0 for 'd'; strings and other
        // kinds are refused.
        case 'd':
            switch (given.kind()) {
                case Kind::Unsigned: return dbus::Variant(static_cast<double>(given.as_unsigned()));
                case Kind::Signed: return dbus::Variant(static_cast<double>(given.as_signed()));
                case Kind::Float: return dbus::Variant(given.as_float());
                default: return refused();
            }
        default:
            break;
    }
    // From here only string-like codes remain, and each of them needs a JSON string.
    if (given.kind() != Kind::String) return refused();
    const std::string& text = given.as_string();
    // The bus carries strings as C strings: a NUL would cut the value short unseen.
    if (text.find('\0') != std::string::npos) return refused();
    switch (code) {
        case 's':
            return dbus::Variant(text);
        case 'o':
            if (!dbus::is_valid_object_path(text)) return refused();
            return dbus::Variant(dbus::ObjectPath{text});
        case 'g':
            // A signature value is accepted only if it splits into complete types.
            if (!dbus::split_signature(text)) return refused();
            return dbus::Variant(dbus::Signature{text});
        default:
            return refused();  // h: descriptors cannot come from a page
    }
}

// Reads a variant from an object with a string member "signature" and a member "value"; other
// members are ignored. For {"signature":"si","value":["a",1]} the type becomes "(si)", so the
// value must be a two-element array, and the result boxes that structure.
Result<dbus::Variant, NotABody> boxed(const json::Value& given) {
    const auto refused = [&] { return fail(not_a(given, "v")); };
    if (given.kind() != Kind::Object) return refused();
    const json::Value* signature = given.find("signature");
    const json::Value* inner = given.find("value");
    if (signature == nullptr || inner == nullptr || signature->kind() != Kind::String) return refused();
    auto type = variant_type(signature->as_string());
    if (!type) return refused();
    auto held = value(*type, *inner);
    if (!held) return fail(std::move(held).error());
    return dbus::Variant::boxed(std::move(held).value());
}

// Declared ahead because dictionary() uses it before its definition below.
std::string member_name(const dbus::Variant& key);

// Entries in the order of their keys' member names, one per name and the last given winning,
// as a dictionary is written: what is read writes back as the same values.
Result<dbus::Variant, NotABody> dictionary(std::string_view type, const json::Value& given) {
    // type has the form a{KV}: for "a{sv}", key_type is "s" and value_type is the "v" between key
    // and closing brace; the key is taken as one character, a basic type.
    if (given.kind() != Kind::Object) return fail(not_a(given, type));
    const std::string key_type(type.substr(2, 1));
    const std::string value_type(type.substr(3, type.size() - 4));
    std::map<std::string, dbus::Variant> named;
    for (const json::Member& member : given.as_object()) {
        json::Value name(member.first);
        // JSON member names are always strings, so keys of other basic types are parsed from the
        // name's text: under "a{iu}" the name "7" becomes the integer 7 before it is checked as an
        // 'i'.
        if (key_type != "s" && key_type != "o" && key_type != "g") {
            auto parsed = json::parse(member.first);
            if (!parsed) return fail(NotABody{member.first + " is not a " + key_type});
            name = std::move(parsed).value();
        }
        auto key = value(key_type, name);
        if (!key) return fail(std::move(key).error());
        auto item = value(value_type, member.second);
        if (!item) return fail(std::move(item).error());
        // The map is keyed by the written form of the converted key, so names that convert to the
        // same key collapse to one entry with the last value, and entries come out sorted by that
        // text: integer keys 10 and 9 sort as "10" before "9".
        std::string written = member_name(*key);
        named.insert_or_assign(std::move(written),
                               dbus::Variant::dict_entry(std::move(key).value(), std::move(item).value()));
    }
    std::vector<dbus::Variant> entries;
    entries.reserve(named.size());
    for (auto& [name, entry] : named) entries.push_back(std::move(entry));
    // The element type is the dict-entry part of the signature, "{sv}" for "a{sv}".
    return dbus::Variant::array(std::string(type.substr(1)), std::move(entries));
}

Result<dbus::Variant, NotABody> array(std::string_view type, const json::Value& given) {
    if (given.kind() != Kind::Array) return fail(not_a(given, type));
    const std::string element(type.substr(1));
    // Byte arrays take a packed path of their own instead of one variant per byte; each item must
    // be an unsigned literal up to 255.
    if (element == "y") {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(given.as_array().size());
        for (const json::Value& item : given.as_array()) {
            auto byte = unsigned_up_to(item, UINT8_MAX);
            if (!byte) return fail(not_a(item, "y"));
            bytes.push_back(static_cast<std::uint8_t>(*byte));
        }
        return dbus::Variant::byte_array(std::move(bytes));
    }
    std::vector<dbus::Variant> items;
    items.reserve(given.as_array().size());
    for (const json::Value& item : given.as_array()) {
        auto converted = value(element, item);
        if (!converted) return fail(std::move(converted).error());
        items.push_back(std::move(converted).value());
    }
    return dbus::Variant::array(element, std::move(items));
}

Result<dbus::Variant, NotABody> structure(std::string_view type, const json::Value& given) {
    // The text between the parentheses is split into field types, and the JSON array needs exactly
    // one element per field: "(si)" wants ["a",1].
    auto fields = dbus::split_signature(type.substr(1, type.size() - 2));
    if (!fields || given.kind() != Kind::Array || given.as_array().size() != fields->size()) {
        return fail(not_a(given, type));
    }
    std::vector<dbus::Variant> values;
    values.reserve(fields->size());
    for (std::size_t k = 0; k < fields->size(); ++k) {
        auto converted = value((*fields)[k], given.as_array()[k]);
        if (!converted) return fail(std::move(converted).error());
        values.push_back(std::move(converted).value());
    }
    return dbus::Variant::structure(std::move(values));
}

// A dictionary key's member name: a string as it is, anything else as its JSON text.
std::string member_name(const dbus::Variant& key) {
    // Goes through json() so a key is named exactly as written() names it: a string key stays as
    // it is, the integer 7 becomes "7".
    json::Value converted = json(key);
    if (converted.kind() == Kind::String) return std::move(converted.as_string());
    return json::to_string(converted);
}

}  // namespace

Result<dbus::Variant, NotABody> value(std::string_view type, const json::Value& given) {
    // An empty type has no first character to dispatch on and is refused.
    if (type.empty()) return fail(not_a(given, type));
    switch (type.front()) {
        case 'v':
            return boxed(given);
        case 'a':
            // "a{" starts a dictionary; any other array, "ay" included, goes to array().
            if (type.size() > 1 && type[1] == '{') return dictionary(type, given);
            return array(type, given);
        case '(':
            return structure(type, given);
        default:
            // Every other first character is treated as a basic type; basic() refuses the ones it
            // does not know.
            return basic(type.front(), type, given);
    }
}

// Fails with a NotABody naming the first problem met: a bad signature, JSON that does not parse,
// or a body that is not an array with one element per type.
Result<dbus::Body, NotABody> read(std::string_view signature, std::string_view body) {
    std::vector<std::string> types;
    // An empty signature means a body with no arguments, so only "[]" is accepted for it.
    if (!signature.empty()) {
        auto split = dbus::split_signature(signature);
        // The parentheses check that the types together still form one valid structure; for "ssu"
        // that is "(ssu)".
        if (!split || !dbus::is_complete_type("(" + std::string(signature) + ")")) {
            return fail(NotABody{std::string(signature) + " is not a body signature"});
        }
        types = std::move(split).value();
    }
    auto parsed = json::parse(body);
    if (!parsed) {
        const json::Error& error = parsed.error();
        // Parse errors keep their line and column so a page can find the place in its text.
        return fail(NotABody{error.message + " at line " + std::to_string(error.line) + " column " +
                             std::to_string(error.column)});
    }
    if (parsed->kind() != Kind::Array) return fail(NotABody{"the body is not a JSON array"});
    const json::Array& values = parsed->as_array();
    if (values.size() != types.size()) {
        return fail(NotABody{std::to_string(values.size()) + " values for " + std::to_string(types.size()) + " types"});
    }
    dbus::Body out;
    out.reserve(types.size());
    for (std::size_t k = 0; k < types.size(); ++k) {
        auto converted = value(types[k], values[k]);
        if (!converted) return fail(std::move(converted).error());
        out.push_back(std::move(converted).value());
    }
    return out;
}

// Writes the JSON form value() reads: integers widen to 64-bit kinds, a variant becomes a
// signature and value object, structures and arrays become arrays, dictionaries objects.
json::Value json(const dbus::Variant& value) {
    const std::string& type = value.signature();
    switch (value.type()) {
        // Unsigned types widen to uint64 and signed ones to int64, the kinds unsigned_up_to() and
        // signed_in() accept on the way back.
        case 'y': return json::Value(std::uint64_t{*value.basic<std::uint8_t>('y')});
        case 'b': return json::Value(*value.basic<bool>('b'));
        case 'n': return json::Value(std::int64_t{*value.basic<std::int16_t>('n')});
        case 'q': return json::Value(std::uint64_t{*value.basic<std::uint16_t>('q')});
        case 'i': return json::Value(std::int64_t{*value.basic<std::int32_t>('i')});
        case 'u': return json::Value(std::uint64_t{*value.basic<std::uint32_t>('u')});
        case 'x': return json::Value(*value.basic<std::int64_t>('x'));
        case 't': return json::Value(*value.basic<std::uint64_t>('t'));
        case 'd': return json::Value(*value.basic<double>('d'));  // NaN and infinities write as null
        case 's':
        case 'o':
        case 'g': return json::Value(*value.basic<std::string>(value.type()));
        // A descriptor has no JSON form and writes as null, which value() in turn refuses for 'h'.
        case 'h': return json::Value(nullptr);
        case 'v': {
            // The one boxed item is written with its own signature; a boxed structure writes
            // "(si)", which variant_type() keeps as one type when read back.
            const dbus::Variant& inner = value.items().front();
            json::Object object;
            object.emplace_back("signature", json::Value(inner.signature()));
            object.emplace_back("value", json(inner));
            return json::Value(std::move(object));
        }
        case '(': {
            json::Array fields;
            for (const dbus::Variant& field : value.items()) fields.push_back(json(field));
            return json::Value(std::move(fields));
        }
        default:
            break;
    }
    // Arrays: bytes, dictionaries or plain items.
    if (const auto* bytes = value.byte_data()) {
        json::Array items;
        items.reserve(bytes->size());
        for (std::uint8_t byte : *bytes) items.emplace_back(std::uint64_t{byte});
        return json::Value(std::move(items));
    }
    // Members are collected in a map keyed by member_name(), the order dictionary() produces, and
    // a later entry with the same name replaces an earlier one.
    if (type.size() > 1 && type[1] == '{') {
        std::map<std::string, json::Value> members;
        for (const dbus::Variant& entry : value.items()) {
            members.insert_or_assign(member_name(entry.items()[0]), json(entry.items()[1]));
        }
        json::Object object;
        object.reserve(members.size());
        for (auto& [name, member] : members) object.emplace_back(name, std::move(member));
        return json::Value(std::move(object));
    }
    json::Array items;
    items.reserve(value.items().size());
    for (const dbus::Variant& item : value.items()) items.push_back(json(item));
    return json::Value(std::move(items));
}

// The whole body is one JSON array, one element per argument; an empty body writes as [].
std::string written(const dbus::Body& body) {
    json::Array values;
    values.reserve(body.size());
    for (const dbus::Variant& argument : body) values.push_back(json(argument));
    return json::to_string(json::Value(std::move(values)));
}

// Pairs the body's signature with its JSON text, the same two parts read() takes back.
BodyText body_of(const dbus::Body& body) { return BodyText{dbus::body_signature(body), written(body)}; }

}  // namespace velmora::host::dbus_json

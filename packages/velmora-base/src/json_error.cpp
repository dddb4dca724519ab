#include <charconv>
#include <cmath>
#include <cstdio>

#include "velmora/json/fault.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/text.hpp"

namespace velmora::json {

std::string Error::to_string() const {
    if (!has_position()) return message;
    std::string s = message;
    s += " at line ";
    s += std::to_string(line);
    s += " column ";
    s += std::to_string(column);
    return s;
}

std::string Unexpected::describe() const {
    switch (kind) {
        case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned: return "integer `" + std::to_string(unsigned_value) + "`";
        case Kind::Signed: return "integer `" + std::to_string(signed_value) + "`";
        case Kind::Float: {
            std::string shortest;
            Writer::write_float(shortest, float_value);
            return "floating point `" + shortest + "`";
        }
        case Kind::Str: return "string " + velmora::text::quoted(text);
        case Kind::Unit: return "null";
        case Kind::Option: return "Option value";
        case Kind::Seq: return "sequence";
        case Kind::Map: return "map";
        case Kind::Other: return std::string(text);
    }
    return {};
}

Error invalid_type(const Unexpected& found, std::string_view expected) {
    return {"invalid type: " + found.describe() + ", expected " + std::string(expected)};
}

Error invalid_value(const Unexpected& found, std::string_view expected) {
    return {"invalid value: " + found.describe() + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t count, std::string_view expected) {
    return {"invalid length " + std::to_string(count) + ", expected " + std::string(expected)};
}

std::string one_of(std::span<const std::string_view> names) {
    std::string s;
    if (names.size() == 1) return "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    s = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += '`';
        s += names[i];
        s += '`';
    }
    return s;
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    if (expected.empty()) return {"unknown variant `" + std::string(name) + "`, there are no variants"};
    return {"unknown variant `" + std::string(name) + "`, expected " + one_of(expected)};
}

Error unknown_field(std::string_view name, std::span<const std::string_view> expected) {
    if (expected.empty()) return {"unknown field `" + std::string(name) + "`, there are no fields"};
    return {"unknown field `" + std::string(name) + "`, expected " + one_of(expected)};
}

Error missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

Error duplicate_field(std::string_view key) { return {"duplicate field `" + std::string(key) + "`"}; }

Error custom(std::string message) { return {std::move(message)}; }

std::string with_elements(std::string_view what, std::size_t count) {
    return std::string(what) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace velmora::json

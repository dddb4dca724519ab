#pragma once
// The one-line text that log lines show for a record, derived from the same declarations the
// JSON mapping uses: `Name { key: value, ... }` for a record or a variant with fields, the
// variant's name alone for one without, `Name(inner)` for a variant that wraps a record.
// Strings are quoted, optionals show as Some(x) or None, lists as [a, b], maps as
// {"k": v}, and a value-set value as its name (CamelCase of its spelling). Like the JSON
// calls, it is instantiated in one source per record, after the record's mapping.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "velmora/json.hpp"
#include "velmora/utf8.hpp"

namespace velmora::protocol {

namespace debug_detail {

void append_float(std::string& out, double v);
void append_quoted(std::string& out, std::string_view s);
// "two_sided_long_edge" and "two-sided-long-edge" both give "TwoSidedLongEdge".
void append_value_name(std::string& out, std::string_view spelling);

template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;

template <class T>
constexpr bool is_list = false;
template <class T>
constexpr bool is_list<std::vector<T>> = true;
template <class T, std::size_t N>
constexpr bool is_list<std::array<T, N>> = true;

template <class T>
constexpr bool is_string_map = false;
template <class V>
constexpr bool is_string_map<std::map<std::string, V>> = true;

}  // namespace debug_detail

template <class T>
void append_debug_text(std::string& out, const T& v);

namespace debug_detail {

template <class T, class Fields>
void append_fields(std::string& out, std::string_view name, const T& v, const Fields& fields) {
    out += name;
    if constexpr (std::tuple_size_v<Fields> == 0) {
        return;
    } else {
        out += " {";
        bool first = true;
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                    using M = typename std::remove_cvref_t<decltype(fd)>::type;
                    out += first ? " " : ", ";
                    first = false;
                    if constexpr (json::Adjacent<M>) {
                        // A flattened record has no key of its own; its tag key names it.
                        out += fd.key.empty() ? json_adjacent(json::Of<M>{}).tag_key : fd.key;
                    } else {
                        out += fd.key;
                    }
                    out += ": ";
                    append_debug_text(out, v.*(fd.member));
                };
                (one(f), ...);
            },
            fields);
        out += " }";
    }
}

template <class T>
void append_alternative(std::string& out, const T& alt) {
    static constexpr auto info = json_variant(json::Of<T>{});
    if constexpr (info.shape == json::Shape::Unit) {
        out += info.name;
    } else if constexpr (info.shape == json::Shape::Struct) {
        append_fields(out, info.name, alt, info.fields);
    } else {
        out += info.name;
        out += '(';
        append_debug_text(out, alt.*(std::get<0>(info.fields).member));
        out += ')';
    }
}

}  // namespace debug_detail

template <class T>
void append_debug_text(std::string& out, const T& v) {
    using namespace debug_detail;
    if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        append_float(out, static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, std::string>) {
        append_quoted(out, v);
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        append_quoted(out, utf8::sanitized(v.native()));
    } else if constexpr (is_optional<T>) {
        if (!v) {
            out += "None";
            return;
        }
        out += "Some(";
        append_debug_text(out, *v);
        out += ')';
    } else if constexpr (is_list<T>) {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ", ";
            first = false;
            append_debug_text(out, e);
        }
        out += ']';
    } else if constexpr (is_string_map<T>) {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : v) {
            if (!first) out += ", ";
            first = false;
            append_quoted(out, k);
            out += ": ";
            append_debug_text(out, e);
        }
        out += '}';
    } else if constexpr (std::is_same_v<T, json::Value>) {
        json::write(out, v);
    } else if constexpr (json::ValueSet<T>) {
        append_value_name(out, json::spelling(v));
    } else if constexpr (json::Record<T>) {
        static constexpr auto info = json_record(json::Of<T>{});
        append_fields(out, info.name, v, info.fields);
    } else if constexpr (json::Tagged<T> || json::Adjacent<T>) {
        std::visit([&](const auto& alt) { append_alternative(out, alt); },
                   static_cast<const json::VariantBase<T>&>(v));
    } else {
        static_assert(sizeof(T) == 0, "no diagnostic text for this type");
    }
}

template <class T>
std::string debug_text(const T& v) {
    std::string out;
    append_debug_text(out, v);
    return out;
}

}  // namespace velmora::protocol

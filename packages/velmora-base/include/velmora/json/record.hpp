#pragma once
// Declaration-driven mapping between records and JSON. A record declares its fields once;
// reading (from text or from a buffered value) and writing follow from that declaration.
//
//   constexpr auto json_record(json::Of<SearchFiles>) {
//       return json::record("SearchFiles", json::field("query", &SearchFiles::query));
//   }
//
// The declarations stand apart from the records, found by argument-dependent lookup (see
// velmora/json/io.hpp). A tagged record derives from std::variant of its alternatives and
// declares its tag key (json_tagged); each alternative declares its spelling (json_variant)
// with json::variant / json::unit_variant / json::wrapping. A value set is an enum with
// json_values(E).
//
// Peers read the same declarations under different rules; ReadOptions says which:
// deny_unknown_fields refuses keys a record does not know; null_is_unit_value words a null in
// errors as "unit value"; adjacent_tag_by_name reads the tag of an adjacently tagged record
// like a value-set value ("name" or {"name":null}; a number is refused, expected "string or
// map") instead of a spelling or an index; adjacent_bodies_as_objects refuses the array form
// for the body of an adjacently tagged record variant (a variant wrapping a named record still
// takes it).
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/json/fault.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/text_reader.hpp"
#include "velmora/json/value.hpp"
#include "velmora/json/value_reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::json {

// ---- declarations ----------------------------------------------------------------------------

// A key that is absent (or an array form that ends early) keeps the field's default value.
inline constexpr unsigned has_default = 1;
// The writer leaves the key out when the optional is none.
inline constexpr unsigned omit_if_none = 2;
// The writer leaves the key out when the list is empty.
inline constexpr unsigned omit_if_empty = 4;
// An adjacently tagged record whose two keys stand in the enclosing record's object.
inline constexpr unsigned flatten = 8;

template <class C, class M>
struct Field {
    std::string_view key;
    M C::*member;
    unsigned flags;
    using type = M;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, unsigned flags = 0) {
    return {key, member, flags};
}

template <class... F>
struct RecordInfo {
    std::string_view name;
    std::tuple<F...> fields;
};

template <class... F>
constexpr RecordInfo<F...> record(std::string_view name, F... fields) {
    return {name, {fields...}};
}

enum class Shape { Unit, Struct, Wrap };

template <class... F>
struct VariantInfo {
    std::string_view tag;   // the spelling on the wire
    std::string_view name;  // the variant's name in messages
    Shape shape;
    std::tuple<F...> fields;
};

constexpr VariantInfo<> unit_variant(std::string_view tag, std::string_view name) {
    return {tag, name, Shape::Unit, {}};
}

template <class... F>
constexpr VariantInfo<F...> variant(std::string_view tag, std::string_view name, F... fields) {
    return {tag, name, Shape::Struct, {fields...}};
}

// A variant that wraps one record: its fields stand beside the tag.
template <class C, class M>
constexpr VariantInfo<Field<C, M>> wrapping(std::string_view tag, std::string_view name, M C::*member) {
    return {tag, name, Shape::Wrap, {Field<C, M>{"", member, 0}}};
}

struct TaggedInfo {
    std::string_view tag_key;
    std::string_view name;
};

constexpr TaggedInfo tagged(std::string_view tag_key, std::string_view name) { return {tag_key, name}; }

// A record whose variant's spelling stands under one key and its fields under another.
struct AdjacentInfo {
    std::string_view tag_key;
    std::string_view content_key;
    std::string_view name;
};

constexpr AdjacentInfo adjacent(std::string_view tag_key, std::string_view content_key, std::string_view name) {
    return {tag_key, content_key, name};
}

template <class T>
concept Record = requires { json_record(Of<T>{}); };
template <class T>
concept Tagged = requires { json_tagged(Of<T>{}); };
template <class T>
concept Adjacent = requires { json_adjacent(Of<T>{}); };
template <class T>
concept ValueSet = std::is_enum_v<T> && requires(T t) { json_values(t); };

template <class T, class = void>
struct Codec;

template <class D, class T>
Fault read_into(D& d, T& out) {
    return Codec<T>::read(d, out);
}

template <class T>
void write_to(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

// ---- visitors ----------------------------------------------------------------------------------

// Refuses every kind of value with the invalid-type error; visitors override what they take.
template <class Self>
struct Visitor {
    const Self& self() const { return static_cast<const Self&>(*this); }
    template <class D> Fault visit_bool(D&, bool b) { return invalid_type(Unexpected::of_bool(b), self().expecting()); }
    template <class D> Fault visit_u64(D&, std::uint64_t v) { return invalid_type(Unexpected::of_unsigned(v), self().expecting()); }
    template <class D> Fault visit_i64(D&, std::int64_t v) { return invalid_type(Unexpected::of_signed(v), self().expecting()); }
    template <class D> Fault visit_f64(D&, double v) { return invalid_type(Unexpected::of_float(v), self().expecting()); }
    template <class D> Fault visit_str(D&, std::string_view s) { return invalid_type(Unexpected::of_str(s), self().expecting()); }
    template <class D> Fault visit_string(D& d, std::string&& s) { return static_cast<Self&>(*this).visit_str(d, std::string_view(s)); }
    template <class D> Fault visit_unit(D&) { return invalid_type(Unexpected::unit(), self().expecting()); }
    template <class D> Fault visit_none(D&) { return invalid_type(Unexpected::option(), self().expecting()); }
    template <class D> Fault visit_some(D&) { return invalid_type(Unexpected::option(), self().expecting()); }
    template <class S> Fault visit_seq(S&) { return invalid_type(Unexpected::seq(), self().expecting()); }
    template <class M> Fault visit_map(M&) { return invalid_type(Unexpected::map(), self().expecting()); }
    template <class E> Fault visit_enum(E&) {
        Unexpected u{Unexpected::Kind::Other};
        u.text = "enum";
        return invalid_type(u, self().expecting());
    }
};

// The name of a variant, from its spelling or (in buffered values) its index.
struct VariantIdVisitor : Visitor<VariantIdVisitor> {
    const std::string_view* names;
    std::size_t count;
    std::size_t index = 0;
    VariantIdVisitor(const std::string_view* n, std::size_t c) : names(n), count(c) {}
    std::string expecting() const { return "variant identifier"; }
    template <class D> Fault visit_str(D&, std::string_view s) {
        for (std::size_t i = 0; i < count; ++i) {
            if (names[i] == s) {
                index = i;
                return {};
            }
        }
        return unknown_variant(s, {names, count});
    }
    template <class D> Fault visit_u64(D&, std::uint64_t v) {
        if (v < count) {
            index = static_cast<std::size_t>(v);
            return {};
        }
        return invalid_value(Unexpected::of_unsigned(v), "variant index 0 <= i < " + std::to_string(count));
    }
};

template <class T>
Fault skip_value(T& d) {
    return d.deserialize_ignored_any();
}

// ---- scalars -----------------------------------------------------------------------------------

template <class I>
constexpr const char* integer_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else return "i64";
}

template <class I>
struct IntegerVisitor : Visitor<IntegerVisitor<I>> {
    I& out;
    explicit IntegerVisitor(I& o) : out(o) {}
    std::string expecting() const { return integer_name<I>(); }
    template <class D> Fault visit_u64(D&, std::uint64_t v) {
        if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            return invalid_value(Unexpected::of_unsigned(v), integer_name<I>());
        out = static_cast<I>(v);
        return {};
    }
    template <class D> Fault visit_i64(D&, std::int64_t v) {
        bool fits = std::is_signed_v<I>
                        ? v >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
                              v <= static_cast<std::int64_t>(std::numeric_limits<I>::max())
                        : v >= 0 && static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<I>::max());
        if (!fits) return invalid_value(Unexpected::of_signed(v), integer_name<I>());
        out = static_cast<I>(v);
        return {};
    }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
    template <class D> static Fault read(D& d, I& out) {
        IntegerVisitor<I> v(out);
        return d.deserialize_integer(v);
    }
    static void write(Writer& w, I v) {
        if constexpr (std::is_signed_v<I>) w.signed_integer(v);
        else w.unsigned_integer(v);
    }
};

struct FloatVisitor : Visitor<FloatVisitor> {
    double& out;
    explicit FloatVisitor(double& o) : out(o) {}
    std::string expecting() const { return "f64"; }
    template <class D> Fault visit_f64(D&, double v) { out = v; return {}; }
    template <class D> Fault visit_u64(D&, std::uint64_t v) { out = static_cast<double>(v); return {}; }
    template <class D> Fault visit_i64(D&, std::int64_t v) { out = static_cast<double>(v); return {}; }
};

template <>
struct Codec<double> {
    template <class D> static Fault read(D& d, double& out) {
        FloatVisitor v(out);
        return d.deserialize_float(v);
    }
    static void write(Writer& w, double v) { w.floating(v); }
};

struct BoolVisitor : Visitor<BoolVisitor> {
    bool& out;
    explicit BoolVisitor(bool& o) : out(o) {}
    std::string expecting() const { return "a boolean"; }
    template <class D> Fault visit_bool(D&, bool b) { out = b; return {}; }
};

template <>
struct Codec<bool> {
    template <class D> static Fault read(D& d, bool& out) {
        BoolVisitor v(out);
        return d.deserialize_bool(v);
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
};

struct StringVisitor : Visitor<StringVisitor> {
    std::string& out;
    explicit StringVisitor(std::string& o) : out(o) {}
    std::string expecting() const { return "a string"; }
    template <class D> Fault visit_str(D&, std::string_view s) { out.assign(s); return {}; }
    template <class D> Fault visit_string(D&, std::string&& s) { out = std::move(s); return {}; }
};

template <>
struct Codec<std::string> {
    template <class D> static Fault read(D& d, std::string& out) {
        StringVisitor v(out);
        return d.deserialize_string(v);
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};

// ---- containers --------------------------------------------------------------------------------

template <class T>
struct OptionVisitor : Visitor<OptionVisitor<T>> {
    std::optional<T>& out;
    explicit OptionVisitor(std::optional<T>& o) : out(o) {}
    std::string expecting() const { return "option"; }
    template <class D> Fault visit_none(D&) { out.reset(); return {}; }
    template <class D> Fault visit_unit(D&) { out.reset(); return {}; }
    template <class D> Fault visit_some(D& d) { return read_into(d, out.emplace()); }
};

template <class T>
struct Codec<std::optional<T>> {
    template <class D> static Fault read(D& d, std::optional<T>& out) {
        OptionVisitor<T> v(out);
        return d.deserialize_option(v);
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) write_to(w, *v);
        else w.null();
    }
};

template <class T>
struct ListVisitor : Visitor<ListVisitor<T>> {
    std::vector<T>& out;
    explicit ListVisitor(std::vector<T>& o) : out(o) {}
    std::string expecting() const { return "a sequence"; }
    template <class S> Fault visit_seq(S& seq) {
        out.clear();
        for (;;) {
            bool more = false;
            VELMORA_JSON_TRY(seq.next_element(more, [&](auto& element) { return read_into(element, out.emplace_back()); }));
            if (!more) return {};
        }
    }
};

template <class T>
struct Codec<std::vector<T>> {
    template <class D> static Fault read(D& d, std::vector<T>& out) {
        ListVisitor<T> v(out);
        return d.deserialize_seq(v);
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const T& e : v) write_to(w, e);
        w.end_array();
    }
};

// Two elements in order: std::array<T, 2> reads as "an array of length 2", std::pair<T, T>
// as "a tuple of size 2"; more elements fail as well.
template <class P, class T>
struct PairVisitor : Visitor<PairVisitor<P, T>> {
    P& out;
    explicit PairVisitor(P& o) : out(o) {}
    std::string expecting() const {
        if constexpr (std::is_same_v<P, std::pair<T, T>>) return "a tuple of size 2";
        else return "an array of length 2";
    }
    T& at(std::size_t i) {
        if constexpr (std::is_same_v<P, std::pair<T, T>>) return i == 0 ? out.first : out.second;
        else return out[i];
    }
    template <class S> Fault visit_seq(S& seq) {
        for (std::size_t i = 0; i < 2; ++i) {
            bool more = false;
            VELMORA_JSON_TRY(seq.next_element(more, [&](auto& element) { return read_into(element, at(i)); }));
            if (!more) return invalid_length(i, expecting());
        }
        return {};
    }
};

template <class T>
struct Codec<std::array<T, 2>> {
    template <class D> static Fault read(D& d, std::array<T, 2>& out) {
        PairVisitor<std::array<T, 2>, T> v(out);
        return d.deserialize_seq(v);
    }
    static void write(Writer& w, const std::array<T, 2>& v) {
        w.begin_array();
        write_to(w, v[0]);
        write_to(w, v[1]);
        w.end_array();
    }
};

template <class T>
struct Codec<std::pair<T, T>> {
    template <class D> static Fault read(D& d, std::pair<T, T>& out) {
        PairVisitor<std::pair<T, T>, T> v(out);
        return d.deserialize_seq(v);
    }
    static void write(Writer& w, const std::pair<T, T>& v) {
        w.begin_array();
        write_to(w, v.first);
        write_to(w, v.second);
        w.end_array();
    }
};

template <class V>
struct StringMapVisitor : Visitor<StringMapVisitor<V>> {
    std::map<std::string, V>& out;
    explicit StringMapVisitor(std::map<std::string, V>& o) : out(o) {}
    std::string expecting() const { return "a map"; }
    template <class M> Fault visit_map(M& map) {
        out.clear();
        for (;;) {
            bool more = false;
            std::string_view key;
            VELMORA_JSON_TRY(map.next_key(more, key));
            if (!more) return {};
            std::string k(key);
            V value{};
            VELMORA_JSON_TRY(map.next_value([&](auto& sub) { return read_into(sub, value); }));
            out.insert_or_assign(std::move(k), std::move(value));
        }
    }
};

// A map from string keys: written with its keys in ascending byte order; a key given twice
// keeps the last value.
template <class V>
struct Codec<std::map<std::string, V>> {
    template <class D> static Fault read(D& d, std::map<std::string, V>& out) {
        StringMapVisitor<V> v(out);
        return d.deserialize_map(v);
    }
    static void write(Writer& w, const std::map<std::string, V>& v) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            write_to(w, e);
        }
        w.end_object();
    }
};

struct ValueVisitor : Visitor<ValueVisitor> {
    Value& out;
    explicit ValueVisitor(Value& o) : out(o) {}
    std::string expecting() const { return "any value"; }
    template <class D> Fault visit_bool(D&, bool b) { out = Value(b); return {}; }
    template <class D> Fault visit_u64(D&, std::uint64_t v) { out = Value(v); return {}; }
    template <class D> Fault visit_i64(D&, std::int64_t v) { out = Value(v); return {}; }
    template <class D> Fault visit_f64(D&, double v) { out = Value(v); return {}; }
    template <class D> Fault visit_str(D&, std::string_view s) { out = Value(std::string(s)); return {}; }
    template <class D> Fault visit_string(D&, std::string&& s) { out = Value(std::move(s)); return {}; }
    template <class D> Fault visit_unit(D&) { out = Value(); return {}; }
    template <class S> Fault visit_seq(S& seq) {
        Array a;
        for (;;) {
            bool more = false;
            VELMORA_JSON_TRY(seq.next_element(more, [&](auto& element) { return read_into(element, a.emplace_back()); }));
            if (!more) break;
        }
        out = Value(std::move(a));
        return {};
    }
    template <class M> Fault visit_map(M& map) {
        Object o;
        for (;;) {
            bool more = false;
            std::string_view key;
            VELMORA_JSON_TRY(map.next_key(more, key));
            if (!more) break;
            auto& member = o.emplace_back(std::string(key), Value());
            VELMORA_JSON_TRY(map.next_value([&](auto& sub) { return read_into(sub, member.second); }));
        }
        out = Value(std::move(o));
        return {};
    }
};

template <>
struct Codec<Value> {
    template <class D> static Fault read(D& d, Value& out) {
        ValueVisitor v(out);
        return d.deserialize_any(v);
    }
    static void write(Writer& w, const Value& v);
};

// ---- records -----------------------------------------------------------------------------------

// What a record or variant is called in messages ("struct X", "struct variant E::V", "unit
// variant E::V"), put together only when a message needs it.
struct RecordName {
    std::string_view kind;  // "struct", "struct variant", "unit variant"
    std::string_view type;
    std::string_view variant;  // empty for a plain record
    std::string text() const {
        std::string s(kind);
        s += ' ';
        s += type;
        if (!variant.empty()) {
            s += "::";
            s += variant;
        }
        return s;
    }
};

template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;

// The fields of a record (or of a record variant) read from an object or from the array form.
template <class T, class Fields>
struct FieldsVisitor : Visitor<FieldsVisitor<T, Fields>> {
    static constexpr std::size_t count = std::tuple_size_v<Fields>;
    T& out;
    const Fields& fields;
    RecordName what;
    FieldsVisitor(T& o, const Fields& f, RecordName w) : out(o), fields(f), what(w) {}
    std::string expecting() const { return what.text(); }

    std::array<std::string_view, count> keys() const {
        return std::apply([](const auto&... f) { return std::array<std::string_view, count>{f.key...}; }, fields);
    }

    template <std::size_t I, class S> Fault read_element(S& seq, bool& stop) {
        if (stop) return {};
        const auto& f = std::get<I>(fields);
        bool more = false;
        VELMORA_JSON_TRY(seq.next_element(more, [&](auto& element) { return read_into(element, out.*(f.member)); }));
        if (more) return {};
        if (f.flags & has_default) return {};
        stop = true;
        return invalid_length(I, with_elements(what.text(), count));
    }

    template <class S> Fault visit_seq(S& seq) {
        return visit_seq_impl(seq, std::make_index_sequence<count>{});
    }
    template <class S, std::size_t... I> Fault visit_seq_impl(S& seq, std::index_sequence<I...>) {
        bool stop = false;
        Fault f;
        ((f = f ? std::move(f) : read_element<I>(seq, stop)), ...);
        return f;
    }

    template <std::size_t... I> int find(std::string_view key, std::index_sequence<I...>) const {
        int found = -1;
        ((found < 0 && !(std::get<I>(fields).flags & flatten) && std::get<I>(fields).key == key
              ? (void)(found = static_cast<int>(I))
              : void()),
         ...);
        return found;
    }

    template <class M, std::size_t... I> Fault read_field(M& map, int index, std::index_sequence<I...>) {
        Fault f;
        ((static_cast<int>(I) == index
              ? (void)(f = map.next_value([&](auto& sub) { return read_into(sub, out.*(std::get<I>(fields).member)); }))
              : void()),
         ...);
        return f;
    }

    template <std::size_t... I> Fault check_missing(std::uint64_t seen, std::index_sequence<I...>) const {
        Fault f;
        ((f = f ? std::move(f) : missing_one<I>(seen)), ...);
        return f;
    }
    template <std::size_t I> Fault missing_one(std::uint64_t seen) const {
        const auto& f = std::get<I>(fields);
        using M = typename std::remove_cvref_t<decltype(f)>::type;
        if (seen & (std::uint64_t{1} << I)) return {};
        if (is_optional<M> || (f.flags & (has_default | flatten))) return {};
        return missing_field(f.key);
    }

    static constexpr bool flattens(const Fields& f) {
        return std::apply([](const auto&... fd) { return (((fd.flags & flatten) != 0) || ...); }, f);
    }

    template <class M> Fault visit_map(M& map) {
        static_assert(count <= 64, "a record has at most 64 fields");
        const bool flat = flattens(fields);
        Object rest;  // members left for a flattened record
        std::uint64_t seen = 0;
        for (;;) {
            bool more = false;
            std::string_view key;
            VELMORA_JSON_TRY(map.next_key(more, key));
            if (!more) break;
            int index = find(key, std::make_index_sequence<count>{});
            if (index < 0) {
                if (flat) {
                    auto& member = rest.emplace_back(std::string(key), Value());
                    VELMORA_JSON_TRY(map.next_value([&](auto& sub) { return read_into(sub, member.second); }));
                    continue;
                }
                if (deny_unknown) {
                    auto k = keys();
                    return unknown_field(key, k);
                }
                VELMORA_JSON_TRY(map.next_value([](auto& sub) { return skip_value(sub); }));
                continue;
            }
            std::uint64_t bit = std::uint64_t{1} << index;
            if (seen & bit) return duplicate_field(key);
            seen |= bit;
            VELMORA_JSON_TRY(read_field(map, index, std::make_index_sequence<count>{}));
        }
        VELMORA_JSON_TRY(check_missing(seen, std::make_index_sequence<count>{}));
        if (flat) return read_flattened(rest, std::make_index_sequence<count>{});
        return {};
    }

    template <std::size_t... I> Fault read_flattened(Object& rest, std::index_sequence<I...>) {
        Fault f;
        auto one = [&](const auto& fd) {
            using M = typename std::remove_cvref_t<decltype(fd)>::type;
            if constexpr (Adjacent<M>) {
                if (!f && (fd.flags & flatten)) f = Codec<M>::read_flat(rest, out.*(fd.member), options);
            }
        };
        (one(std::get<I>(fields)), ...);
        return f;
    }

    bool deny_unknown = false;
    ReadOptions options;
};

template <class T, class Fields>
void write_fields(Writer& w, const T& v, const Fields& fields) {
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& fd) {
                const auto& value = v.*(fd.member);
                using M = std::remove_cvref_t<decltype(value)>;
                if constexpr (Adjacent<M>) {
                    if (fd.flags & flatten) {
                        Codec<M>::write_flat(w, value);
                        return;
                    }
                }
                if constexpr (is_optional<M>) {
                    if ((fd.flags & omit_if_none) && !value) return;
                }
                if constexpr (requires { value.empty(); }) {
                    if ((fd.flags & omit_if_empty) && value.empty()) return;
                }
                w.key(fd.key);
                write_to(w, value);
            };
            (one(f), ...);
        },
        fields);
}

template <Record T>
struct Codec<T> {
    template <class D> static Fault read(D& d, T& out) {
        static constexpr auto info = json_record(Of<T>{});
        using V = FieldsVisitor<T, decltype(info.fields)>;
        V v(out, info.fields, RecordName{"struct", info.name, {}});
        v.deny_unknown = d.options().deny_unknown_fields;
        v.options = d.options();
        if constexpr (V::flattens(info.fields)) return d.deserialize_map(v);
        else return d.deserialize_struct(v);
    }
    static void write(Writer& w, const T& v) {
        static constexpr auto info = json_record(Of<T>{});
        w.begin_object();
        write_fields(w, v, info.fields);
        w.end_object();
    }
    // The fields alone, for a variant that wraps this record.
    static void write_fields_only(Writer& w, const T& v) {
        static constexpr auto info = json_record(Of<T>{});
        write_fields(w, v, info.fields);
    }
};

// ---- value sets --------------------------------------------------------------------------------

// One name of a list, as "name" or {"name":null} ({"name":{}} too).
struct NameVisitor : Visitor<NameVisitor> {
    VariantIdVisitor id;
    NameVisitor(const std::string_view* names, std::size_t count) : id(names, count) {}
    std::string expecting() const { return "string or map"; }
    template <class A> Fault visit_enum(A& access) {
        VELMORA_JSON_TRY(access.variant(id));
        return access.unit_variant();
    }
};

template <ValueSet E>
struct Codec<E> {
    template <class D> static Fault read(D& d, E& out) {
        static constexpr auto names = json_values(E{});
        NameVisitor v(names.data(), names.size());
        VELMORA_JSON_TRY(d.deserialize_enum(v));
        out = static_cast<E>(v.id.index);
        return {};
    }
    static void write(Writer& w, E v) {
        static constexpr auto names = json_values(E{});
        w.string(names[static_cast<std::size_t>(v)]);
    }
};

// The spelling of a value-set value.
template <ValueSet E>
constexpr std::string_view spelling(E v) {
    return json_values(E{})[static_cast<std::size_t>(v)];
}

template <class... S>
constexpr std::array<std::string_view, sizeof...(S)> values(S... spellings) {
    return {std::string_view(spellings)...};
}

// ---- tagged records ----------------------------------------------------------------------------

template <class... A>
std::variant<A...> variant_base_of(const std::variant<A...>&);

template <class T>
using VariantBase = decltype(variant_base_of(std::declval<const T&>()));

template <class B>
struct TagNames;
template <class... A>
struct TagNames<std::variant<A...>> {
    static constexpr std::array<std::string_view, sizeof...(A)> names{json_variant(Of<A>{}).tag...};
};

// Buffers a tagged record: the tag (anywhere among the keys, or first in the array form) and
// every other member, kept for reading the variant's fields.
template <Tagged T>
struct TagContentVisitor : Visitor<TagContentVisitor<T>> {
    static constexpr TaggedInfo info = json_tagged(Of<T>{});
    static constexpr const auto& names = TagNames<VariantBase<T>>::names;
    std::size_t index = 0;
    Value content;
    std::string expecting() const { return "internally tagged enum " + std::string(info.name); }

    template <class M> Fault visit_map(M& map) {
        bool has_tag = false;
        Object members;
        members.reserve(6);
        for (;;) {
            bool more = false;
            std::string_view key;
            VELMORA_JSON_TRY(map.next_key(more, key));
            if (!more) break;
            if (key == info.tag_key) {
                if (has_tag) return duplicate_field(info.tag_key);
                VariantIdVisitor id(names.data(), names.size());
                VELMORA_JSON_TRY(map.next_value([&](auto& sub) { return sub.deserialize_identifier(id); }));
                index = id.index;
                has_tag = true;
                continue;
            }
            auto& member = members.emplace_back(std::string(key), Value());
            VELMORA_JSON_TRY(map.next_value([&](auto& sub) { return read_into(sub, member.second); }));
        }
        if (!has_tag) return missing_field(info.tag_key);
        content = Value(std::move(members));
        return {};
    }

    template <class S> Fault visit_seq(S& seq) {
        bool more = false;
        VariantIdVisitor id(names.data(), names.size());
        VELMORA_JSON_TRY(seq.next_element(more, [&](auto& element) { return element.deserialize_identifier(id); }));
        if (!more) return missing_field(info.tag_key);
        index = id.index;
        Array rest;
        for (;;) {
            VELMORA_JSON_TRY(seq.next_element(more, [&](auto& element) { return read_into(element, rest.emplace_back()); }));
            if (!more) break;
        }
        content = Value(std::move(rest));
        return {};
    }
};

// A variant without fields takes whatever members stand beside its tag.
struct UnitVariantVisitor : Visitor<UnitVariantVisitor> {
    RecordName what;
    std::string expecting() const { return what.text(); }
    template <class S> Fault visit_seq(S&) { return {}; }
    template <class M> Fault visit_map(M& map) {
        for (;;) {
            bool more = false;
            std::string_view key;
            VELMORA_JSON_TRY(map.next_key(more, key));
            if (!more) return {};
            VELMORA_JSON_TRY(map.next_value([](auto& sub) { return skip_value(sub); }));
        }
    }
};

template <Tagged T, std::size_t I>
Fault read_alternative(ValueReader& body, T& out) {
    using Base = VariantBase<T>;
    using A = std::variant_alternative_t<I, Base>;
    static constexpr auto vinfo = json_variant(Of<A>{});
    static constexpr TaggedInfo tinfo = json_tagged(Of<T>{});
    A alt{};
    if constexpr (vinfo.shape == Shape::Unit) {
        UnitVariantVisitor v;
        v.what = RecordName{"unit variant", tinfo.name, vinfo.name};
        VELMORA_JSON_TRY(body.deserialize_any(v));
    } else if constexpr (vinfo.shape == Shape::Struct) {
        FieldsVisitor<A, decltype(vinfo.fields)> v(alt, vinfo.fields, RecordName{"struct variant", tinfo.name, vinfo.name});
        v.deny_unknown = body.options().deny_unknown_fields;
        v.options = body.options();
        VELMORA_JSON_TRY(body.deserialize_struct(v));
    } else {
        VELMORA_JSON_TRY(read_into(body, alt.*(std::get<0>(vinfo.fields).member)));
    }
    static_cast<Base&>(out).template emplace<I>(std::move(alt));
    return {};
}

template <Tagged T, std::size_t... I>
Fault read_variant(std::size_t index, ValueReader& body, T& out, std::index_sequence<I...>) {
    Fault f;
    ((index == I ? (void)(f = read_alternative<T, I>(body, out)) : void()), ...);
    return f;
}

template <Tagged T>
struct Codec<T> {
    using Base = VariantBase<T>;
    template <class D> static Fault read(D& d, T& out) {
        TagContentVisitor<T> v;
        VELMORA_JSON_TRY(d.deserialize_any(v));
        ValueReader body(v.content, d.options());
        return read_variant(v.index, body, out, std::make_index_sequence<std::variant_size_v<Base>>{});
    }
    static void write(Writer& w, const T& v) {
        static constexpr TaggedInfo tinfo = json_tagged(Of<T>{});
        std::visit(
            [&](const auto& alt) {
                using A = std::remove_cvref_t<decltype(alt)>;
                static constexpr auto vinfo = json_variant(Of<A>{});
                w.begin_object();
                w.key(tinfo.tag_key);
                w.string(vinfo.tag);
                if constexpr (vinfo.shape == Shape::Struct) {
                    write_fields(w, alt, vinfo.fields);
                } else if constexpr (vinfo.shape == Shape::Wrap) {
                    using Inner = std::remove_cvref_t<decltype(alt.*(std::get<0>(vinfo.fields).member))>;
                    Codec<Inner>::write_fields_only(w, alt.*(std::get<0>(vinfo.fields).member));
                }
                w.end_object();
            },
            static_cast<const Base&>(v));
    }
};

// ---- adjacently tagged records -------------------------------------------------------------

template <class T, std::size_t I>
Fault read_adjacent_body(Value& body, const ReadOptions& options, T& out, std::string_view type_name) {
    using Base = VariantBase<T>;
    using A = std::variant_alternative_t<I, Base>;
    static constexpr auto vinfo = json_variant(Of<A>{});
    A alt{};
    ValueReader reader(body, options);
    if constexpr (vinfo.shape == Shape::Struct) {
        FieldsVisitor<A, decltype(vinfo.fields)> v(alt, vinfo.fields, RecordName{"struct variant", type_name, vinfo.name});
        v.deny_unknown = options.deny_unknown_fields;
        v.options = options;
        if (options.adjacent_bodies_as_objects) VELMORA_JSON_TRY(reader.deserialize_map(v));
        else VELMORA_JSON_TRY(reader.deserialize_struct(v));
    } else if constexpr (vinfo.shape == Shape::Wrap) {
        VELMORA_JSON_TRY(read_into(reader, alt.*(std::get<0>(vinfo.fields).member)));
    } else {
        UnitVariantVisitor v;
        v.what = RecordName{"unit variant", type_name, vinfo.name};
        VELMORA_JSON_TRY(reader.deserialize_unit(v));
    }
    static_cast<Base&>(out).template emplace<I>(std::move(alt));
    return {};
}

template <class T, std::size_t... I>
Fault read_adjacent_variant(std::size_t index, Value& body, const ReadOptions& options, T& out,
                            std::string_view type_name, std::index_sequence<I...>) {
    Fault f;
    ((index == I ? (void)(f = read_adjacent_body<T, I>(body, options, out, type_name)) : void()), ...);
    return f;
}

template <Adjacent T>
struct Codec<T> {
    using Base = VariantBase<T>;
    static constexpr AdjacentInfo info = json_adjacent(Of<T>{});

    // The variant's index from the value under the tag key: its spelling or index, or by
    // request its name in either form of a value-set value.
    static Fault read_tag(Value& value, const ReadOptions& options, std::size_t& index) {
        static constexpr const auto& names = TagNames<Base>::names;
        ValueReader reader(value, options);
        if (options.adjacent_tag_by_name) {
            NameVisitor name(names.data(), names.size());
            VELMORA_JSON_TRY(reader.deserialize_enum(name));
            index = name.id.index;
            return {};
        }
        VariantIdVisitor id(names.data(), names.size());
        VELMORA_JSON_TRY(reader.deserialize_identifier(id));
        index = id.index;
        return {};
    }

    // Reads the record from the members of the enclosing object: the tag under the tag key,
    // the fields under the content key, in either order; other members are ignored.
    static Fault read_flat(Object& members, T& out, const ReadOptions& options) {
        bool has_tag = false;
        std::size_t index = 0;
        Value* body = nullptr;
        bool body_read = false;
        auto read_body = [&]() -> Fault {
            body_read = true;
            return read_adjacent_variant(index, *body, options, out, info.name,
                                         std::make_index_sequence<std::variant_size_v<Base>>{});
        };
        for (auto& [key, value] : members) {
            if (key == info.tag_key) {
                if (has_tag) return duplicate_field(info.tag_key);
                VELMORA_JSON_TRY(read_tag(value, options, index));
                has_tag = true;
                if (body) VELMORA_JSON_TRY(read_body());
            } else if (key == info.content_key) {
                if (body) return duplicate_field(info.content_key);
                body = &value;
                if (has_tag) VELMORA_JSON_TRY(read_body());
            }
        }
        if (!has_tag) return missing_field(info.tag_key);
        if (!body_read) return missing_field(info.content_key);
        return {};
    }

    template <class D> static Fault read(D& d, T& out) {
        Value whole;
        VELMORA_JSON_TRY(read_into(d, whole));
        if (whole.kind() != Value::Kind::Object)
            return invalid_type(unexpected_of(whole), "adjacently tagged enum " + std::string(info.name));
        return read_flat(whole.as_object(), out, d.options());
    }

    static void write_flat(Writer& w, const T& v) {
        std::visit(
            [&](const auto& alt) {
                using A = std::remove_cvref_t<decltype(alt)>;
                static constexpr auto vinfo = json_variant(Of<A>{});
                w.key(info.tag_key);
                w.string(vinfo.tag);
                w.key(info.content_key);
                if constexpr (vinfo.shape == Shape::Struct) {
                    w.begin_object();
                    write_fields(w, alt, vinfo.fields);
                    w.end_object();
                } else if constexpr (vinfo.shape == Shape::Wrap) {
                    write_to(w, alt.*(std::get<0>(vinfo.fields).member));
                } else {
                    w.null();
                }
            },
            static_cast<const Base&>(v));
    }

    static void write(Writer& w, const T& v) {
        w.begin_object();
        write_flat(w, v);
        w.end_object();
    }
};

// The spelling of the variant a tagged record holds.
template <class T>
    requires Tagged<T> || Adjacent<T>
std::string_view tag_of(const T& v) {
    return TagNames<VariantBase<T>>::names[static_cast<const VariantBase<T>&>(v).index()];
}

}  // namespace velmora::json

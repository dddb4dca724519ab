#pragma once
// Reading records straight from JSON text. Every step follows the rules of the text form:
// strict RFC 8259, 127 levels of nesting, integers kept exact, positions on every error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/json/fault.hpp"
#include "velmora/json/read_options.hpp"

namespace velmora::json {

// A number token as the reader holds it.
struct Number {
    enum class Kind { Unsigned, Signed, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

class TextReader {
public:
    static constexpr bool buffered = false;

    TextReader(std::string_view text, ReadOptions options = {}) : text_(text), options_(options) {}

    const ReadOptions& options() const { return options_; }

    // After the value: only whitespace may follow.
    Fault end();

    // --- the primitives the record mapping drives ---
    template <class V> Fault deserialize_any(V& v);
    template <class V> Fault deserialize_bool(V& v);
    template <class V> Fault deserialize_number(V& v);
    template <class V> Fault deserialize_integer(V& v) { return deserialize_number(v); }
    template <class V> Fault deserialize_float(V& v) { return deserialize_number(v); }
    template <class V> Fault deserialize_string(V& v);
    template <class V> Fault deserialize_unit(V& v);
    template <class V> Fault deserialize_option(V& v);
    template <class V> Fault deserialize_seq(V& v);
    template <class V> Fault deserialize_map(V& v);
    template <class V> Fault deserialize_struct(V& v);
    template <class V> Fault deserialize_enum(V& v);
    template <class V> Fault deserialize_identifier(V& v) { return deserialize_string(v); }
    Fault deserialize_ignored_any() { return ignore_value(); }

    class SeqAccess {
    public:
        explicit SeqAccess(TextReader& de) : de_(de) {}
        // Sets `more` false at the end of the array; otherwise `read(reader)` reads the element.
        template <class F> Fault next_element(bool& more, F&& read);

    private:
        TextReader& de_;
        bool first_ = true;
    };

    class MapAccess {
    public:
        explicit MapAccess(TextReader& de) : de_(de) {}
        // Sets `more` false at the end of the object; otherwise `key` views the key until the
        // next call.
        Fault next_key(bool& more, std::string_view& key);
        template <class F> Fault next_value(F&& read);

    private:
        TextReader& de_;
        bool first_ = true;
    };

    // A value-set value: {"name":null} or "name".
    class EnumAccess {
    public:
        explicit EnumAccess(TextReader& de, bool in_object) : de_(de), in_object_(in_object) {}
        template <class V> Fault variant(V& identifier);
        Fault unit_variant();

    private:
        TextReader& de_;
        bool in_object_;
    };

    // --- the tokenizer ---
    Fault parse_str(std::string_view& out);   // after the opening quote
    Fault parse_ident(std::string_view rest);
    Fault parse_number(bool positive, Number& out);  // after an optional '-'
    Fault ignore_value();
    Fault peek_invalid_type_fault(const std::string& expected);
    Fault peek_error(const char* message);
    Fault error_here(const char* message);
    Error position_error(std::string message, std::size_t index) const;
    void fix_position(Fault& f) const;

    void eat() { ++index_; }
    int skip_whitespace();  // returns the next byte or -1
    Fault enter_level();
    void leave_level() { ++remaining_depth_; }
    Fault end_seq();
    Fault end_map();

    std::size_t index() const { return index_; }

private:
    template <class V> Fault visit_number(V& v, const Number& n);
    // At '[' or '{': one level deeper, the visitor, then the closing bracket. The closing
    // bracket is looked for even after the visitor failed, as it decides the error's place.
    // The shape of every typed read: the end of the text, the kinds of value `take` accepts
    // (it gives nothing for others, which get the invalid-type error), and the reader's place
    // for an error that has none.
    template <class V, class Take> Fault typed(V& v, Take&& take);
    template <class V> Fault visit_array(V& v);
    template <class V> Fault visit_object(V& v);
    template <class V> Fault peek_invalid_type(V& v);

    std::string_view text_;
    ReadOptions options_;
    std::size_t index_ = 0;
    int remaining_depth_ = 128;
    std::string scratch_;
};

// ---------------------------------------------------------------------------------------------

template <class V>
Fault TextReader::visit_number(V& v, const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return v.visit_u64(*this, n.u);
        case Number::Kind::Signed: return v.visit_i64(*this, n.i);
        case Number::Kind::Float: return v.visit_f64(*this, n.f);
    }
    return {};
}

template <class V>
Fault TextReader::visit_array(V& v) {
    VELMORA_JSON_TRY(enter_level());
    eat();
    SeqAccess seq(*this);
    Fault f = v.visit_seq(seq);
    leave_level();
    Fault e = end_seq();
    return f ? std::move(f) : std::move(e);
}

template <class V>
Fault TextReader::visit_object(V& v) {
    VELMORA_JSON_TRY(enter_level());
    eat();
    MapAccess map(*this);
    Fault f = v.visit_map(map);
    leave_level();
    Fault e = end_map();
    return f ? std::move(f) : std::move(e);
}

template <class V>
Fault TextReader::peek_invalid_type(V& v) {
    return peek_invalid_type_fault(v.expecting());
}

template <class V>
Fault TextReader::deserialize_any(V& v) {
    int peek = skip_whitespace();
    if (peek < 0) return peek_error("EOF while parsing a value");
    Fault f;
    switch (peek) {
        case 'n':
            eat();
            VELMORA_JSON_TRY(parse_ident("ull"));
            f = v.visit_unit(*this);
            break;
        case 't':
            eat();
            VELMORA_JSON_TRY(parse_ident("rue"));
            f = v.visit_bool(*this, true);
            break;
        case 'f':
            eat();
            VELMORA_JSON_TRY(parse_ident("alse"));
            f = v.visit_bool(*this, false);
            break;
        case '-': {
            eat();
            Number n;
            VELMORA_JSON_TRY(parse_number(false, n));
            f = visit_number(v, n);
            break;
        }
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            Number n;
            VELMORA_JSON_TRY(parse_number(true, n));
            f = visit_number(v, n);
            break;
        }
        case '"': {
            eat();
            std::string_view s;
            VELMORA_JSON_TRY(parse_str(s));
            f = v.visit_str(*this, s);
            break;
        }
        case '[': {
            f = visit_array(v);
            break;
        }
        case '{': {
            f = visit_object(v);
            break;
        }
        default:
            return peek_error("expected value");
    }
    fix_position(f);
    return f;
}

template <class V, class Take>
Fault TextReader::typed(V& v, Take&& take) {
    int peek = skip_whitespace();
    if (peek < 0) return peek_error("EOF while parsing a value");
    std::optional<Fault> taken = take(peek);
    Fault f = taken ? std::move(*taken) : peek_invalid_type(v);
    fix_position(f);
    return f;
}

template <class V>
Fault TextReader::deserialize_bool(V& v) {
    return typed(v, [&](int peek) -> std::optional<Fault> {
        if (peek != 't' && peek != 'f') return std::nullopt;
        eat();
        if (Fault e = parse_ident(peek == 't' ? "rue" : "alse")) return e;
        return v.visit_bool(*this, peek == 't');
    });
}

template <class V>
Fault TextReader::deserialize_number(V& v) {
    return typed(v, [&](int peek) -> std::optional<Fault> {
        if (peek != '-' && (peek < '0' || peek > '9')) return std::nullopt;
        bool positive = peek != '-';
        if (!positive) eat();
        Number n;
        if (Fault e = parse_number(positive, n)) return e;
        return visit_number(v, n);
    });
}

template <class V>
Fault TextReader::deserialize_string(V& v) {
    return typed(v, [&](int peek) -> std::optional<Fault> {
        if (peek != '"') return std::nullopt;
        eat();
        std::string_view s;
        if (Fault e = parse_str(s)) return e;
        return v.visit_str(*this, s);
    });
}

template <class V>
Fault TextReader::deserialize_unit(V& v) {
    return typed(v, [&](int peek) -> std::optional<Fault> {
        if (peek != 'n') return std::nullopt;
        eat();
        if (Fault e = parse_ident("ull")) return e;
        return v.visit_unit(*this);
    });
}

template <class V>
Fault TextReader::deserialize_option(V& v) {
    int peek = skip_whitespace();
    if (peek == 'n') {
        eat();
        VELMORA_JSON_TRY(parse_ident("ull"));
        return v.visit_none(*this);
    }
    return v.visit_some(*this);
}

template <class V>
Fault TextReader::deserialize_seq(V& v) {
    return typed(v, [&](int peek) -> std::optional<Fault> {
        if (peek != '[') return std::nullopt;
        return visit_array(v);
    });
}

template <class V>
Fault TextReader::deserialize_map(V& v) {
    return typed(v, [&](int peek) -> std::optional<Fault> {
        if (peek != '{') return std::nullopt;
        return visit_object(v);
    });
}

template <class V>
Fault TextReader::deserialize_struct(V& v) {
    return typed(v, [&](int peek) -> std::optional<Fault> {
        if (peek == '[') return visit_array(v);
        if (peek == '{') return visit_object(v);
        return std::nullopt;
    });
}

template <class V>
Fault TextReader::deserialize_enum(V& v) {
    int peek = skip_whitespace();
    if (peek == '{') {
        VELMORA_JSON_TRY(enter_level());
        eat();
        EnumAccess access(*this, true);
        Fault f = v.visit_enum(access);
        leave_level();
        if (f) return f;
        int next = skip_whitespace();
        if (next == '}') {
            eat();
            return {};
        }
        if (next >= 0) return error_here("expected value");
        return error_here("EOF while parsing an object");
    }
    if (peek == '"') {
        EnumAccess access(*this, false);
        return v.visit_enum(access);
    }
    if (peek >= 0) return peek_error("expected value");
    return peek_error("EOF while parsing a value");
}

template <class V>
Fault TextReader::EnumAccess::variant(V& identifier) {
    VELMORA_JSON_TRY(de_.deserialize_identifier(identifier));
    if (!in_object_) return {};
    int peek = de_.skip_whitespace();
    if (peek == ':') {
        de_.eat();
        return {};
    }
    if (peek >= 0) return de_.peek_error("expected `:`");
    return de_.peek_error("EOF while parsing an object");
}

template <class F>
Fault TextReader::SeqAccess::next_element(bool& more, F&& read) {
    int peek = de_.skip_whitespace();
    if (peek == ']') {
        more = false;
        return {};
    }
    if (peek == ',' && !first_) {
        de_.eat();
        peek = de_.skip_whitespace();
    } else if (peek >= 0) {
        if (!first_) return de_.peek_error("expected `,` or `]`");
        first_ = false;
    } else {
        return de_.peek_error("EOF while parsing a list");
    }
    if (peek == ']') return de_.peek_error("trailing comma");
    if (peek < 0) return de_.peek_error("EOF while parsing a value");
    more = true;
    return read(de_);
}

template <class F>
Fault TextReader::MapAccess::next_value(F&& read) {
    int peek = de_.skip_whitespace();
    if (peek == ':') {
        de_.eat();
    } else if (peek >= 0) {
        return de_.peek_error("expected `:`");
    } else {
        return de_.peek_error("EOF while parsing an object");
    }
    return read(de_);
}

}  // namespace velmora::json

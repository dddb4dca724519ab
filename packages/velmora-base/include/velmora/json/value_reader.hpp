#pragma once
// Reading records from a buffered value. Errors carry no position; strings are moved out of
// the value, which is consumed.
#include <string>

#include "velmora/json/fault.hpp"
#include "velmora/json/text_reader.hpp"
#include "velmora/json/value.hpp"

namespace velmora::json {

Unexpected unexpected_of(const Value& v);

class ValueReader {
public:
    static constexpr bool buffered = true;

    ValueReader(Value& v, const ReadOptions& options) : v_(v), options_(options) {}

    const ReadOptions& options() const { return options_; }

    template <class V> Fault deserialize_any(V& v);
    template <class V> Fault deserialize_bool(V& v) {
        if (v_.kind() == Value::Kind::Bool) return v.visit_bool(*this, v_.as_bool());
        return invalid(v);
    }
    // Integer targets take integers only; float targets take any number.
    template <class V> Fault deserialize_integer(V& v) {
        switch (v_.kind()) {
            case Value::Kind::Unsigned: return v.visit_u64(*this, v_.as_unsigned());
            case Value::Kind::Signed: return v.visit_i64(*this, v_.as_signed());
            default: return invalid(v);
        }
    }
    template <class V> Fault deserialize_float(V& v) {
        switch (v_.kind()) {
            case Value::Kind::Unsigned: return v.visit_u64(*this, v_.as_unsigned());
            case Value::Kind::Signed: return v.visit_i64(*this, v_.as_signed());
            case Value::Kind::Float: return v.visit_f64(*this, v_.as_float());
            default: return invalid(v);
        }
    }
    template <class V> Fault deserialize_string(V& v) {
        if (v_.kind() == Value::Kind::String) return v.visit_string(*this, std::move(v_.as_string()));
        return invalid(v);
    }
    template <class V> Fault deserialize_unit(V& v) {
        if (v_.is_null()) return v.visit_unit(*this);
        if (v_.kind() == Value::Kind::Object && v_.as_object().empty()) return v.visit_unit(*this);
        return invalid(v);
    }
    template <class V> Fault deserialize_option(V& v) {
        if (v_.is_null()) return v.visit_none(*this);
        return v.visit_some(*this);
    }
    template <class V> Fault deserialize_seq(V& v) {
        if (v_.kind() == Value::Kind::Array) return visit_array(v);
        return invalid(v);
    }
    template <class V> Fault deserialize_map(V& v) {
        if (v_.kind() == Value::Kind::Object) return visit_object(v);
        return invalid(v);
    }
    template <class V> Fault deserialize_struct(V& v) {
        if (v_.kind() == Value::Kind::Array) return visit_array(v);
        if (v_.kind() == Value::Kind::Object) return visit_object(v);
        return invalid(v);
    }
    template <class V> Fault deserialize_enum(V& v);
    template <class V> Fault deserialize_identifier(V& v) {
        if (v_.kind() == Value::Kind::String) return v.visit_str(*this, v_.as_string());
        if (v_.kind() == Value::Kind::Unsigned) return v.visit_u64(*this, v_.as_unsigned());
        return invalid(v);
    }
    Fault deserialize_ignored_any() { return {}; }

    class SeqAccess {
    public:
        SeqAccess(Array& a, const ReadOptions& o) : a_(a), options_(o) {}
        template <class F> Fault next_element(bool& more, F&& read) {
            if (next_ == a_.size()) {
                more = false;
                return {};
            }
            more = true;
            ValueReader element(a_[next_++], options_);
            return read(element);
        }
        std::size_t consumed() const { return next_; }
        std::size_t remaining() const { return a_.size() - next_; }

    private:
        Array& a_;
        const ReadOptions& options_;
        std::size_t next_ = 0;
    };

    class MapAccess {
    public:
        MapAccess(Object& o, const ReadOptions& opts) : o_(o), options_(opts) {}
        Fault next_key(bool& more, std::string_view& key) {
            if (next_ == o_.size()) {
                more = false;
                return {};
            }
            more = true;
            key = o_[next_].first;
            return {};
        }
        template <class F> Fault next_value(F&& read) {
            ValueReader value(o_[next_++].second, options_);
            return read(value);
        }

    private:
        Object& o_;
        const ReadOptions& options_;
        std::size_t next_ = 0;
    };

    class EnumAccess {
    public:
        EnumAccess(Value& name, Value* value, const ReadOptions& o) : name_(name), value_(value), options_(o) {}
        template <class V> Fault variant(V& identifier) {
            ValueReader r(name_, options_);
            return r.deserialize_identifier(identifier);
        }
        Fault unit_variant();

    private:
        Value& name_;
        Value* value_;
        const ReadOptions& options_;
    };

    Value& value() { return v_; }

private:
    template <class V> Fault invalid(V& v) { return invalid_type(unexpected_of(v_), v.expecting()); }
    template <class V> Fault visit_array(V& v) {
        SeqAccess seq(v_.as_array(), options_);
        VELMORA_JSON_TRY(v.visit_seq(seq));
        if (seq.remaining() != 0)
            return invalid_length(seq.consumed() + seq.remaining(), elements_in_sequence(seq.consumed()));
        return {};
    }
    template <class V> Fault visit_object(V& v) {
        MapAccess map(v_.as_object(), options_);
        return v.visit_map(map);
    }

    Value& v_;
    const ReadOptions& options_;
};

template <class V>
Fault ValueReader::deserialize_any(V& v) {
    switch (v_.kind()) {
        case Value::Kind::Null: return v.visit_unit(*this);
        case Value::Kind::Bool: return v.visit_bool(*this, v_.as_bool());
        case Value::Kind::Unsigned: return v.visit_u64(*this, v_.as_unsigned());
        case Value::Kind::Signed: return v.visit_i64(*this, v_.as_signed());
        case Value::Kind::Float: return v.visit_f64(*this, v_.as_float());
        case Value::Kind::String: return v.visit_string(*this, std::move(v_.as_string()));
        case Value::Kind::Array: return visit_array(v);
        case Value::Kind::Object: return visit_object(v);
    }
    return {};
}

template <class V>
Fault ValueReader::deserialize_enum(V& v) {
    if (v_.kind() == Value::Kind::Object) {
        Object& o = v_.as_object();
        if (o.size() != 1) return invalid_value(Unexpected::map(), "map with a single key");
        Value name(std::move(o[0].first));
        EnumAccess access(name, &o[0].second, options_);
        return v.visit_enum(access);
    }
    if (v_.kind() == Value::Kind::String) {
        EnumAccess access(v_, nullptr, options_);
        return v.visit_enum(access);
    }
    return invalid_type(unexpected_of(v_), "string or map");
}

}  // namespace velmora::json

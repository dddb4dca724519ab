#include "velmora/json/value.hpp"
#include "velmora/json/value_reader.hpp"

#include <map>

namespace velmora::json {

Value sorted(Value value) {
    if (value.kind() == Value::Kind::Array) {
        for (auto& element : value.as_array()) element = sorted(std::move(element));
    } else if (value.kind() == Value::Kind::Object) {
        std::map<std::string, Value> members;
        for (auto& [key, member] : value.as_object()) members.insert_or_assign(std::move(key), sorted(std::move(member)));
        Object ordered;
        ordered.reserve(members.size());
        for (auto& [key, member] : members) ordered.emplace_back(key, std::move(member));
        value = Value(std::move(ordered));
    }
    return value;
}

const Value* Value::find(std::string_view key) const {
    if (kind() != Kind::Object) return nullptr;
    for (const auto& [k, v] : as_object())
        if (k == key) return &v;
    return nullptr;
}

Unexpected unexpected_of(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return Unexpected::unit();
        case Value::Kind::Bool: return Unexpected::of_bool(v.as_bool());
        case Value::Kind::Unsigned: return Unexpected::of_unsigned(v.as_unsigned());
        case Value::Kind::Signed: return Unexpected::of_signed(v.as_signed());
        case Value::Kind::Float: return Unexpected::of_float(v.as_float());
        case Value::Kind::String: return Unexpected::of_str(v.as_string());
        case Value::Kind::Array: return Unexpected::seq();
        case Value::Kind::Object: return Unexpected::map();
    }
    return Unexpected::unit();
}

namespace {
struct UnitVisitor {
    std::string expecting() const { return "unit"; }
    template <class D> Fault visit_unit(D&) { return {}; }
};
}  // namespace

Fault ValueReader::EnumAccess::unit_variant() {
    if (value_ == nullptr) return {};
    ValueReader r(*value_, options_);
    UnitVisitor v;
    return r.deserialize_unit(v);
}

Fault TextReader::EnumAccess::unit_variant() {
    if (!in_object_) return {};
    UnitVisitor v;
    return de_.deserialize_unit(v);
}

}  // namespace velmora::json

#include "velmora/json/record.hpp"

namespace velmora::json {

void Codec<Value>::write(Writer& w, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: w.null(); break;
        case Value::Kind::Bool: w.boolean(v.as_bool()); break;
        case Value::Kind::Unsigned: w.unsigned_integer(v.as_unsigned()); break;
        case Value::Kind::Signed: w.signed_integer(v.as_signed()); break;
        case Value::Kind::Float: w.floating(v.as_float()); break;
        case Value::Kind::String: w.string(v.as_string()); break;
        case Value::Kind::Array:
            w.begin_array();
            for (const Value& e : v.as_array()) write(w, e);
            w.end_array();
            break;
        case Value::Kind::Object:
            w.begin_object();
            for (const auto& [k, e] : v.as_object()) {
                w.key(k);
                write(w, e);
            }
            w.end_object();
            break;
    }
}

}  // namespace velmora::json

#pragma once
// A buffered JSON value: what a tagged record holds while its tag is found. Objects keep
// their members in the order of the text, duplicates included.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
public:
    struct Null {
        bool operator==(const Null&) const = default;
    };
    enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(std::uint64_t u) : v_(u) {}
    Value(std::int64_t i) : v_(i) {}
    Value(int i) { if (i < 0) v_ = std::int64_t{i}; else v_ = std::uint64_t(i); }
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }

    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_signed() const { return std::get<std::int64_t>(v_); }
    double as_float() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // The first member with this key, or null when there is none.
    const Value* find(std::string_view key) const;

    bool operator==(const Value&) const = default;

private:
    std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// The value with the members of every object sorted by key, a repeated key keeping its last
// value: the form of documents whose objects are maps.
Value sorted(Value value);

}  // namespace velmora::json

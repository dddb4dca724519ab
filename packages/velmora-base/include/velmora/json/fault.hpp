#pragma once
// What the readers and the record mapping carry while they read: a failed step and the texts
// of its error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "velmora/json/error.hpp"

namespace velmora::json {

// What a reader found where it expected something else, in the wording of the error texts.
struct Unexpected {
    enum class Kind { Bool, Unsigned, Signed, Float, Str, Unit, Option, Seq, Map, Other };
    Kind kind;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    std::string_view text;

    static Unexpected of_bool(bool b) { Unexpected u{Kind::Bool}; u.boolean = b; return u; }
    static Unexpected of_unsigned(std::uint64_t v) { Unexpected u{Kind::Unsigned}; u.unsigned_value = v; return u; }
    static Unexpected of_signed(std::int64_t v) { Unexpected u{Kind::Signed}; u.signed_value = v; return u; }
    static Unexpected of_float(double v) { Unexpected u{Kind::Float}; u.float_value = v; return u; }
    static Unexpected of_str(std::string_view s) { Unexpected u{Kind::Str}; u.text = s; return u; }
    static Unexpected unit() { return Unexpected{Kind::Unit}; }
    static Unexpected option() { return Unexpected{Kind::Option}; }
    static Unexpected seq() { return Unexpected{Kind::Seq}; }
    static Unexpected map() { return Unexpected{Kind::Map}; }

    std::string describe() const;
};

// A failed step: empty on success. Carries the error out of the reader's recursion.
class [[nodiscard]] Fault {
public:
    Fault() = default;
    Fault(Error e) : error_(std::make_unique<Error>(std::move(e))) {}
    explicit operator bool() const { return error_ != nullptr; }
    Error& error() { return *error_; }
    Error take() { return std::move(*error_); }

private:
    std::unique_ptr<Error> error_;
};

#define VELMORA_JSON_TRY(expr)                         \
    do {                                               \
        if (::velmora::json::Fault f_ = (expr)) return f_; \
    } while (0)

// The error texts of record mapping. None carries a position; the text reader adds one.
Error invalid_type(const Unexpected& found, std::string_view expected);
Error invalid_value(const Unexpected& found, std::string_view expected);
Error invalid_length(std::size_t count, std::string_view expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
Error unknown_field(std::string_view name, std::span<const std::string_view> expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error custom(std::string message);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> names);
// "struct X with 1 element", "struct variant E::V with 3 elements"
std::string with_elements(std::string_view what, std::size_t count);
// "1 element in sequence", "3 elements in sequence"
std::string elements_in_sequence(std::size_t count);

}  // namespace velmora::json

#pragma once
// What a shell would drop of the configured shell options: its options.json declares each
// option's kind, and every configured value that does not fit becomes one problem line.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/json/value.hpp"
#include "velmora/result.hpp"
#include "velmora/variant_record.hpp"

namespace velmora::launch::shell_options {

struct Declared;
// By the bytes of the name; a name given twice keeps its later declaration.
using Declarations = std::map<std::string, Declared>;

namespace kinds {
struct Toggle {
};
struct Choice {
    std::vector<std::string> choices;
};
struct Number {
    std::optional<double> min;
    std::optional<double> max;
};
struct Text {
};
struct List {
};
struct Group {
    Declarations options;
};
}  // namespace kinds

struct Declared : std::variant<kinds::Toggle, kinds::Choice, kinds::Number, kinds::Text, kinds::List, kinds::Group> {
    using variant::variant;
    VELMORA_VARIANT_MEMBERS(Declared);
};

// Configured values by name, as the configuration holds them.
using Values = std::map<std::string, json::Value>;

// The problems of one level and the groups below it, in the order of the value names; each
// label starts with `prefix`.
std::vector<std::string> group_problems(const Declarations& declared, const Values& values, std::string_view prefix);

// The problems of `values` against the declaration text, sorted by the bytes of each line; or
// "the shell's options.json is not a declaration: <reader's fault>".
Result<std::vector<std::string>, std::string> problems(std::string_view declaration, const Values& values);

// A bound as the problems print it: plain decimal, the shortest digits that read back, no
// exponent, no fraction when whole.
std::string plain_decimal(double value);

}  // namespace velmora::launch::shell_options

#pragma once
// What a shell would drop of the configured shell options: its options.json declares each
// option's kind, and every configured value that does not fit becomes one problem line.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/json.hpp"
#include "velmora/result.hpp"

namespace velmora::launch::shell_options {

struct Declared;
// By the bytes of the name; a name given twice keeps its later declaration.
using Declarations = std::map<std::string, Declared>;

namespace kinds {
struct Toggle {
    static constexpr auto json_variant() { return json::unit_variant("toggle", "Toggle"); }
};
struct Choice {
    std::vector<std::string> choices;
    static constexpr auto json_variant() { return json::variant("choice", "Choice", json::field("choices", &Choice::choices)); }
};
struct Number {
    std::optional<double> min;
    std::optional<double> max;
    static constexpr auto json_variant() {
        return json::variant("number", "Number", json::field("min", &Number::min), json::field("max", &Number::max));
    }
};
struct Text {
    static constexpr auto json_variant() { return json::unit_variant("text", "Text"); }
};
struct List {
    static constexpr auto json_variant() { return json::unit_variant("list", "List"); }
};
struct Group {
    Declarations options;
    static constexpr auto json_variant() { return json::variant("group", "Group", json::field("options", &Group::options)); }
};
}  // namespace kinds

struct Declared : std::variant<kinds::Toggle, kinds::Choice, kinds::Number, kinds::Text, kinds::List, kinds::Group> {
    using variant::variant;
    static constexpr auto json_tagged() { return json::tagged("kind", "Declared"); }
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

/*
 * Checks a shell's declared options against the JSON values a user gives them, and produces one
 * readable line per problem. problems parses the declaration text, hands the parsed declarations
 * and the values to group_problems, and sorts the lines it returns. group_problems reports names
 * that are not declared and descends into groups with a dotted prefix. It checks every other value
 * with the Misfit visitor, which returns a phrase on a mismatch and nothing on a fit. Values are
 * printed through shown, and number bounds through plain_decimal, which writes a double without an
 * exponent.
 */
#include "velmora/launch/app_host/shell_options_json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace velmora::launch::shell_options {

namespace {

// Passes the value through json::sorted before printing it, so a message shows the value in that
// sorted form and not in the order it was given.
std::string shown(const json::Value& value) { return json::to_string(json::sorted(value)); }

// Any of the three numeric JSON kinds becomes a double; every other kind, including a string of
// digits, gives nullopt, which Misfit reports as "is not a number".
std::optional<double> number_of(const json::Value& value) {
    switch (value.kind()) {
        case json::Value::Kind::Unsigned: return static_cast<double>(value.as_unsigned());
        case json::Value::Kind::Signed: return static_cast<double>(value.as_signed());
        case json::Value::Kind::Float: return value.as_float();
        default: return std::nullopt;
    }
}

// The separator goes before every part but the first. Comparing addresses finds the first element
// even when it is an empty string: {"", "b"} joined with ", " gives ", b".
std::string joined(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty() || &part != &parts.front()) out.append(between);
        out.append(part);
    }
    return out;
}

// The phrase for a value that does not fit, none when it fits.
struct Misfit {
    // A reference to the value being checked, so a Misfit must not outlive it; group_problems
    // builds one for a single std::visit call.
    const json::Value& value;

    std::optional<std::string> operator()(const kinds::Toggle&) const {
        if (value.kind() == json::Value::Kind::Bool) return std::nullopt;
        return "is not true or false";
    }
    // A choice fits only a string equal to one of the listed choices; the phrase lists every
    // choice, joined with ", ".
    std::optional<std::string> operator()(const kinds::Choice& choice) const {
        if (value.kind() == json::Value::Kind::String &&
            std::find(choice.choices.begin(), choice.choices.end(), value.as_string()) != choice.choices.end())
            return std::nullopt;
        return "is not one of " + joined(choice.choices, ", ");
    }
    // Both bounds are inclusive, so a value equal to min or max fits. With min 1, the value 0.5
    // gives "is below 1".
    std::optional<std::string> operator()(const kinds::Number& number) const {
        const auto n = number_of(value);
        if (!n) return "is not a number";
        if (number.min && *n < *number.min) return "is below " + plain_decimal(*number.min);
        if (number.max && *n > *number.max) return "is above " + plain_decimal(*number.max);
        return std::nullopt;
    }
    std::optional<std::string> operator()(const kinds::Text&) const {
        if (value.kind() == json::Value::Kind::String) return std::nullopt;
        return "is not text";
    }
    // An empty array fits, because std::all_of over an empty range is true.
    std::optional<std::string> operator()(const kinds::List&) const {
        if (value.kind() == json::Value::Kind::Array &&
            std::all_of(value.as_array().begin(), value.as_array().end(),
                        [](const json::Value& item) { return item.kind() == json::Value::Kind::String; }))
            return std::nullopt;
        return "is not a list of text";
    }
    std::optional<std::string> operator()(const kinds::Group&) const { return std::nullopt; }  // taken apart above
};

}  // namespace

// Each label is the prefix plus the option name, so member "height" of group "panel" is reported
// as "panel.height: ...". Lines come out in the iteration order of values and are sorted later by
// problems.
std::vector<std::string> group_problems(const Declarations& declared, const Values& values, std::string_view prefix) {
    std::vector<std::string> found;
    for (const auto& [name, value] : values) {
        const std::string label = std::string(prefix) + name;
        const auto declaration = declared.find(name);
        if (declaration == declared.end()) {
            found.push_back(label + ": no such option");
            continue;
        }
        if (const auto* group = std::get_if<kinds::Group>(&declaration->second)) {
            if (value.kind() != json::Value::Kind::Object) {
                found.push_back(label + ": " + shown(value) + " is not a group of options");
                continue;
            }
            // The members are copied into a Values map with insert_or_assign. A key repeated in
            // the object therefore keeps its last value and is checked only once.
            Values members;
            for (const auto& [key, member] : value.as_object()) members.insert_or_assign(key, member);
            for (auto& line : group_problems(group->options, members, label + ".")) found.push_back(std::move(line));
            continue;
        }
        // The cast exposes the variant base so std::visit can dispatch over the kinds of
        // declaration; groups never reach this call because they are handled above.
        if (auto phrase = std::visit(Misfit{value}, static_cast<const Declared::variant&>(declaration->second)))
            found.push_back(label + ": " + shown(value) + " " + *phrase);
    }
    return found;
}

Result<std::vector<std::string>, std::string> problems(std::string_view declaration, const Values& values) {
    auto declared = json::read<Declarations>(declaration);
    // A declaration that does not parse fails the whole call instead of becoming one more problem
    // line.
    if (!declared) return fail("the shell's options.json is not a declaration: " + declared.error().to_string());
    auto lines = group_problems(*declared, values, "");
    // Every line begins with its label, so sorting the whole text orders the problems by option
    // name.
    std::stable_sort(lines.begin(), lines.end());
    return lines;
}

// Example: 1500 is written as "1.5e+03", which gives mantissa "1.5", exponent 3, digits "15" and
// point 4. That is at least the digit count, so "15" is padded to "1500". 0.025 is written as
// "2.5e-02" with point -1, giving "0.025". 12.5 is written as "1.25e+01" with point 2, giving
// "12.5".
std::string plain_decimal(double value) {
    // The shortest digits that read back, as d.ddde±x, then laid out without the exponent.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const auto e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    // std::atoi reads the signed exponent text, so "+03" becomes 3 and "-02" becomes -2.
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    std::string sign;
    if (mantissa.starts_with('-')) {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);
    // The decimal point stands after digit number exponent + 1.
    const int point = exponent + 1;
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return sign + out;
}


VELMORA_VARIANT_MEMBERS_DEFAULT(Declared);

}  // namespace velmora::launch::shell_options

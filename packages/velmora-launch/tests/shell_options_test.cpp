// The shell's options check: which configured values a declaration refuses, in what words
// and order, and the faults of a text that is no declaration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/json/io.hpp"
#include "velmora/launch/app_host/shell_options.hpp"

namespace velmora::launch::shell_options {
namespace {

Values values_of(const std::string& text) {
    Values values;
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    for (auto& [key, value] : parsed->as_object()) values.insert_or_assign(key, value);
    return values;
}

const char* const dock = R"({
  "dock": {"kind": "group", "label": "Dock", "options": {
    "size": {"kind": "number", "min": 16, "max": 128},
    "position": {"kind": "choice", "choices": ["left", "right", "bottom"]},
    "autohide": {"kind": "toggle"}
  }},
  "clock": {"kind": "text"},
  "pinned": {"kind": "list"},
  "scale": {"kind": "number", "min": 0.5, "max": null},
  "odd": {"kind": "number", "min": 10, "max": 5},
  "none": {"kind": "choice", "choices": []},
  "clock": {"kind": "toggle"}
})";

TEST(ShellOptions, ProblemsOfValuesAgainstADeclaration) {
    struct Case {
        const char* name;
        const char* declaration;
        const char* values;
        std::vector<std::string> problems;
    };
    const std::vector<Case> cases = {
        {"values that fit", dock,
         R"({"dock":{"size":16,"position":"left","autohide":false},"pinned":[],"scale":0.5,"clock":true})",
         {}},
        {"no values at all", dock, "{}", {}},
        {"an empty declaration knows nothing", "{}", R"({"a":1,"b":{}})", {"a: no such option", "b: no such option"}},
        {"bounds", dock, R"({"dock":{"size":8},"scale":0.25})", {"dock.size: 8 is below 16", "scale: 0.25 is below 0.5"}},
        {"above the maximum", dock, R"({"dock":{"size":128.5}})", {"dock.size: 128.5 is above 128"}},
        {"not a number", dock, R"({"dock":{"size":"8"}})", {"dock.size: \"8\" is not a number"}},
        {"choices compare exactly", dock, R"({"dock":{"position":"Left"}})",
         {"dock.position: \"Left\" is not one of left, right, bottom"}},
        {"a number is no choice", dock, R"({"dock":{"position":3}})",
         {"dock.position: 3 is not one of left, right, bottom"}},
        {"no choices refuse everything", dock, R"({"none":"x"})", {"none: \"x\" is not one of "}},
        {"toggles take only booleans", dock, R"({"dock":{"autohide":0}})", {"dock.autohide: 0 is not true or false"}},
        {"the later declaration of a name stands", dock, R"({"clock":"true"})",
         {"clock: \"true\" is not true or false"}},
        {"lists of text only", dock, R"({"pinned":["a",1]})", {"pinned: [\"a\",1] is not a list of text"}},
        {"an object is no toggle", dock, R"({"dock":{"autohide":{"z":1,"a":[]}}})",
         {"dock.autohide: {\"a\":[],\"z\":1} is not true or false"}},
        {"a group needs an object", dock, R"({"dock":null})", {"dock: null is not a group of options"}},
        {"an undeclared member of a group", dock, R"({"dock":{"colour":"red"}})", {"dock.colour: no such option"}},
        {"the dot sorts before the colon", R"({"dock":{"kind":"toggle"}})", R"({"dock":1,"dock.size":2})",
         {"dock.size: no such option", "dock: 1 is not true or false"}},
        {"both bounds broken: the lower one is named", dock, R"({"odd":7})", {"odd: 7 is below 10"}},
        {"above a maximum below the minimum", dock, R"({"odd":10})", {"odd: 10 is above 5"}},
        {"fractions keep their point", R"({"n":{"kind":"number","max":2}})", R"({"n":3.0})", {"n: 3.0 is above 2"}},
        {"text", R"({"t":{"kind":"text"}})", R"({"t":""})", {}},
    };
    for (const Case& c : cases) {
        auto found = problems(c.declaration, values_of(c.values));
        ASSERT_TRUE(found) << c.name << ": " << found.error();
        EXPECT_EQ(*found, c.problems) << c.name;
    }
}

TEST(ShellOptions, ATextThatIsNoDeclarationIsOneFault) {
    struct Case {
        const char* declaration;
        const char* fault;
    };
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
        {"{} x", "trailing characters at line 1 column 4"},
        {R"({"a":1})", "invalid type: integer `1`, expected internally tagged enum Declared at line 1 column 6"},
        {R"({"a":{}})", "missing field `kind` at line 1 column 7"},
        {R"({"a":{"kind":"toggle","kind":"text"}})", "duplicate field `kind` at line 1 column 28"},
        {R"({"a":{"kind":1}})", "invalid type: integer `1`, expected variant identifier at line 1 column 14"},
        {R"({"a":{"kind":"slider"}})",
         "unknown variant `slider`, expected one of `toggle`, `choice`, `number`, `text`, `list`, `group` at line 1 "
         "column 21"},
        {R"({"a":{"kind":"choice"}})", "missing field `choices` at line 1 column 23"},
        {R"({"a":{"kind":"group"}})", "missing field `options` at line 1 column 22"},
        {R"({"a":{"kind":"number","min":"1"}})",
         "invalid type: string \"1\", expected f64 at line 1 column 33"},
        {R"({"a":{"kind":"toggle")", "EOF while parsing an object at line 1 column 21"},
    };
    for (const Case& c : cases) {
        auto found = problems(c.declaration, values_of(R"({"a":true})"));
        ASSERT_FALSE(found) << c.declaration;
        EXPECT_EQ(found.error(), std::string("the shell's options.json is not a declaration: ") + c.fault)
            << c.declaration;
    }
    // 127 levels are read, the top-level object the first.
    std::string deep = R"({"a":{"kind":"text","x":)";
    EXPECT_TRUE(problems(deep + std::string(125, '[') + std::string(125, ']') + "}}", {}));
    auto too_deep = problems(deep + std::string(127, '[') + std::string(127, ']') + "}}", {});
    ASSERT_FALSE(too_deep);
    EXPECT_NE(too_deep.error().find("recursion limit exceeded"), std::string::npos) << too_deep.error();
}

TEST(ShellOptions, BoundsPrintInPlainDecimal) {
    const std::vector<std::pair<double, const char*>> cases = {
        {16, "16"}, {0.5, "0.5"}, {1e-7, "0.0000001"}, {-2.25, "-2.25"}, {1e21, "1000000000000000000000"},
        {0, "0"},   {0.1, "0.1"}, {123456.789, "123456.789"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(plain_decimal(value), text) << value;
}

}  // namespace
}  // namespace velmora::launch::shell_options

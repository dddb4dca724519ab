/*
 * Checks how velmora::json reads text into the fixture message types. Each table row pairs an
 * input with one expected string. On success that string is the compact line written back, so
 * every passing row checks both the reading and the canonical written form. On failure it is "!"
 * followed by the error text. Helpers differ only in route: `outcome` reads text directly, while
 * the `dialog` lambda and `from_value` first parse into a buffered value and then read from it,
 * the latter with options. The local Cast, Input, CaptureKind and Capture types describe their
 * wire mapping through `json_variant`, `json_adjacent` and `json_record` overloads taking
 * `json::Of<T>`.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_fixture.hpp"

namespace {

using fixture::Message;
namespace json = velmora::json;

// What reading a line gives: the compact line written back, or "!" and the error text.
std::string outcome(const std::string& line) {
    // On success the value is written back with `to_string`. That write puts the tag first and
    // fills defaulted fields, so `{"query":"notes","type":"search_files"}` comes back with `type`
    // leading.
    auto r = json::read<Message>(line);
    // The "!" prefix keeps error text apart from any written line, so one string comparison covers
    // both outcomes. Some errors carry "at line L column C" and some do not, and the expected
    // strings pin down which.
    if (!r) return "!" + r.error().to_string();
    return json::to_string(*r);
}

// Holds raw pointers only. Any expected text built at run time must outlive the table that points
// into it.
struct Case {
    const char* input;
    const char* expected;
};

// The suffix of the unknown-variant error, listing all nine tag spellings of Message in the order
// the error prints them.
const char* const all_spellings =
    "one of `hello`, `search_files`, `lock`, `key`, `set_theme`, `motion`, `system_request`, `resize`, `place`";

TEST(JsonReading, TagsKeysAndShapes) {
    // `cases` keeps `unknown.c_str()`, so this string must live at least as long as the table.
    // Column 22 is where `"Search_files"` ends: 1 for `{` + 6 for `"type"` + 1 for `:` + 14 for
    // the tag.
    const std::string unknown = std::string("!unknown variant `Search_files`, expected ") + all_spellings + " at line 1 column 22";
    // Positions point at the token where reading stopped. `{"query":"notes"}` is 17 characters, so
    // the missing tag is reported at column 17, and `{"type":7` reports at column 9, where the 7
    // sits. In the array form the first element is the tag and the rest fill fields by position.
    // Length errors count only those fields, so `["search_files"]` reports length 0. Keys such as
    // `app_id` on `lock` are skipped whatever their depth. `["resize",1,2]` leaves `label` at its
    // default, and the too-short case names Size with its 4 fields.
    const Case cases[] = {
        {R"({"query":"notes","type":"search_files"})", R"({"type":"search_files","query":"notes"})"},
        {R"( {"type":"search_files","query":"notes"} )", R"({"type":"search_files","query":"notes"})"},
        {R"({"type":"search_files","query":"a","query":"b"})", "!duplicate field `query`"},
        {R"({"type":"search_files","type":"search_files","query":"a"})", "!duplicate field `type` at line 1 column 29"},
        {R"({"query":"notes"})", "!missing field `type` at line 1 column 17"},
        {"{}", "!missing field `type` at line 1 column 2"},
        {R"({"type":"search_files"})", "!missing field `query`"},
        {R"({"type":"Search_files","query":"a"})", unknown.c_str()},
        {R"({"type":7,"query":"a"})", "!invalid type: integer `7`, expected variant identifier at line 1 column 9"},
        {R"({"type":0})", "!invalid type: integer `0`, expected variant identifier at line 1 column 9"},
        {R"({"type":"lock","app_id":"a"})", R"({"type":"lock"})"},
        {R"({"type":"lock","deep":[[[{"a":[1,2,{"b":null}]}]]],"x":{"y":"z"}})", R"({"type":"lock"})"},
        {"5", "!invalid type: integer `5`, expected internally tagged enum Message at line 1 column 1"},
        {R"("lock")", "!invalid type: string \"lock\", expected internally tagged enum Message at line 1 column 6"},
        {"null", "!invalid type: null, expected internally tagged enum Message at line 1 column 4"},
        // the array form
        {R"(["search_files","notes"])", R"({"type":"search_files","query":"notes"})"},
        {R"(["search_files"])", "!invalid length 0, expected struct variant Message::SearchFiles with 1 element"},
        {R"(["key","app-1"])", "!invalid length 1, expected struct variant Message::Key with 3 elements"},
        {R"(["search_files","a","b"])", "!invalid length 2, expected 1 element in sequence"},
        {"[]", "!missing field `type` at line 1 column 2"},
        {R"(["lock"])", R"({"type":"lock"})"},
        {R"(["lock",1])", "!invalid length 1, expected 0 elements in sequence"},
        // a variant wrapping a record; defaults in the array form
        {R"({"type":"resize","width":1,"height":2,"label":"x"})", R"({"type":"resize","width":1,"height":2,"label":"x"})"},
        {R"({"type":"resize","width":1,"height":2})", R"({"type":"resize","width":1,"height":2,"label":null})"},
        {R"(["resize",1,2])", R"({"type":"resize","width":1,"height":2,"label":null})"},
        {R"(["resize",1])", "!invalid length 1, expected struct Size with 4 elements"},
        {R"({"type":"resize","width":1})", "!missing field `height`"},
        {R"({"type":"resize","width":"1","height":2})", "!invalid type: string \"1\", expected u32"},
    };
    // Streaming `c.input` into the assertion labels a failing row with the input that caused it.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

// The nested SystemRequest tag `call` is accepted as a name or as a 0-based index. 3 reads as
// `stat`, while 4 fails because there are 4 variants (0 <= i < 4). A negative number or a float is
// a type error rather than a range error. The tag may come after the other fields, the nested
// array form works as at top level, and a bare string is refused.
TEST(JsonReading, NestedTagsTakeAnIndex) {
    const Case cases[] = {
        {R"({"type":"system_request","id":1,"request":{"call":3,"path":"a"}})",
         R"({"type":"system_request","id":1,"request":{"call":"stat","path":"a"}})"},
        {R"({"type":"system_request","id":1,"request":{"path":"a","call":"stat"}})",
         R"({"type":"system_request","id":1,"request":{"call":"stat","path":"a"}})"},
        {R"({"type":"system_request","id":1,"request":["write_file","p","d"]})",
         R"({"type":"system_request","id":1,"request":{"call":"write_file","path":"p","data":"d"}})"},
        {R"({"type":"system_request","id":1,"request":{"call":4,"path":"a"}})",
         "!invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {R"({"type":"system_request","id":1,"request":{"call":-1,"path":"a"}})",
         "!invalid type: integer `-1`, expected variant identifier"},
        {R"({"type":"system_request","id":1,"request":{"call":1.0,"path":"a"}})",
         "!invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"type":"system_request","id":1,"request":"stat"})",
         "!invalid type: string \"stat\", expected internally tagged enum SystemRequest"},
        {R"({"type":"system_request","id":1,"request":{"path":"a"}})", "!missing field `call`"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

// A value set takes a plain string or a single-key map whose value is null or `{}`. The write
// always gives back the plain string. In the `place` row, `env` keeps the last of the duplicate
// `b` keys and writes keys sorted, giving `{"a":"1","b":"3"}`. Integer coordinates come back as
// 1.0 and 2.0. A short and a long `at` array fail with different messages, and 65536 is one past
// the u16 maximum of 65535.
TEST(JsonReading, ValueSetsInBothForms) {
    const Case cases[] = {
        {R"({"type":"set_theme","theme":"dark"})", R"({"type":"set_theme","theme":"dark"})"},
        {R"({"type":"set_theme","theme":{"light":null}})", R"({"type":"set_theme","theme":"light"})"},
        {R"({"type":"set_theme","theme":{"dark":{}}})", R"({"type":"set_theme","theme":"dark"})"},
        {R"({"type":"set_theme","theme":{"dark":1}})", "!invalid type: integer `1`, expected unit"},
        {R"({"type":"set_theme","theme":{"dark":true}})", "!invalid type: boolean `true`, expected unit"},
        {R"({"type":"set_theme","theme":{"dark":null,"light":null}})", "!invalid value: map, expected map with a single key"},
        {R"({"type":"set_theme","theme":{}})", "!invalid value: map, expected map with a single key"},
        {R"({"type":"set_theme","theme":"Dark"})", "!unknown variant `Dark`, expected `dark` or `light`"},
        {R"({"type":"set_theme","theme":null})", "!invalid type: null, expected string or map"},
        {R"({"type":"set_theme","theme":0})", "!invalid type: integer `0`, expected string or map"},
        {R"({"type":"place","at":[1,2],"env":{"b":"2","a":"1","b":"3"},"themes":["light",{"dark":null}],"port":null})",
         R"({"type":"place","at":[1.0,2.0],"env":{"a":"1","b":"3"},"themes":["light","dark"],"port":null})"},
        {R"({"type":"place","at":[1],"env":{},"themes":[],"port":1})", "!invalid length 1, expected an array of length 2"},
        {R"({"type":"place","at":[1,2,3],"env":{},"themes":[],"port":1})", "!invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"place","at":[1,2],"env":{"a":1},"themes":[],"port":1})", "!invalid type: integer `1`, expected a string"},
        {R"({"type":"place","at":[1,2],"env":{},"themes":"dark","port":1})", "!invalid type: string \"dark\", expected a sequence"},
        {R"({"type":"place","at":[1,2],"env":{},"themes":[],"port":65536})", "!invalid value: integer `65536`, expected u16"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

// u32 accepts 0 through 4294967295. Number syntax with a dot or exponent is a float even when its
// value is whole, so `1e2` is refused and shown as 100.0. 2^64 does not fit in an unsigned 64-bit
// integer, so it is read as a float and reported as 1.8446744073709552e19. f64 fields take
// integers and write them as 2.0, and `-0` keeps its sign as -0.0. i32 spans -2147483648 to
// 2147483647, and a bool field refuses 1.
TEST(JsonReading, NumbersByFieldType) {
    const Case cases[] = {
        {R"({"type":"hello","protocol":0})", R"({"type":"hello","protocol":0})"},
        {R"({"type":"hello","protocol":4294967295})", R"({"type":"hello","protocol":4294967295})"},
        {R"({"type":"hello","protocol":-1})", "!invalid value: integer `-1`, expected u32"},
        {R"({"type":"hello","protocol":4294967296})", "!invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"hello","protocol":1.0})", "!invalid type: floating point `1.0`, expected u32"},
        {R"({"type":"hello","protocol":1e2})", "!invalid type: floating point `100.0`, expected u32"},
        {R"({"type":"hello","protocol":"1"})", "!invalid type: string \"1\", expected u32"},
        {R"({"type":"hello","protocol":null})", "!invalid type: null, expected u32"},
        {R"({"type":"hello","protocol":18446744073709551616})", "!invalid type: floating point `1.8446744073709552e19`, expected u32"},
        {R"({"type":"motion","x":2,"y":-0.5,"delta":-2147483648})", R"({"type":"motion","x":2.0,"y":-0.5,"delta":-2147483648})"},
        {R"({"type":"motion","x":1e300,"y":1.5e-7,"delta":0})", R"({"type":"motion","x":1e300,"y":1.5e-7,"delta":0})"},
        {R"({"type":"motion","x":0.1,"y":123456789012.25,"delta":0})", R"({"type":"motion","x":0.1,"y":123456789012.25,"delta":0})"},
        {R"({"type":"motion","x":2,"y":1,"delta":2147483648})", "!invalid value: integer `2147483648`, expected i32"},
        {R"({"type":"motion","x":null,"y":1,"delta":0})", "!invalid type: null, expected f64"},
        {R"({"type":"motion","x":-0,"y":1,"delta":0})", R"({"type":"motion","x":-0.0,"y":1.0,"delta":0})"},
        {R"({"type":"key","app_id":"a","code":30,"pressed":1})", "!invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(JsonReading, MalformedText) {
    const Case cases[] = {
        {"", "!EOF while parsing a value at line 1 column 0"},
        {"   ", "!EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{\"type\":\"lock\"}", "!expected value at line 1 column 1"},
        {R"({"type":"lock"}x)", "!trailing characters at line 1 column 16"},
        {R"({"type":"lock"} {"type":"lock"})", "!trailing characters at line 1 column 17"},
        {R"({"type":"lock",})", "!trailing comma at line 1 column 16"},
        {R"({"type":"lock" "x":1})", "!expected `,` or `}` at line 1 column 16"},
        {R"({"type" "lock"})", "!expected `:` at line 1 column 9"},
        {R"({"type":"lock)", "!EOF while parsing a string at line 1 column 13"},
        {R"({"type":"lock")", "!EOF while parsing an object at line 1 column 14"},
        {R"({"type":"lock","a":[1,2)", "!EOF while parsing a list at line 1 column 23"},
        {R"({"type":"lock","a":[1,])", "!trailing comma at line 1 column 23"},
        {R"({"type":"lock","a":[1 2]})", "!expected `,` or `]` at line 1 column 23"},
        {R"({type:"lock"})", "!key must be a string at line 1 column 2"},
        {R"({"type":"lock","a":tru})", "!expected ident at line 1 column 23"},
        {R"({"type":"lock","a":01})", "!invalid number at line 1 column 21"},
        {R"({"type":"lock","a":1.})", "!invalid number at line 1 column 22"},
        {R"({"type":"lock","a":-})", "!invalid number at line 1 column 21"},
        {R"({"type":"lock","a":1e400})", "!number out of range at line 1 column 24"},
        {R"({"type":"lock","a":"\q"})", "!invalid escape at line 1 column 22"},
        {R"({"type":"lock","a":"\uDC00"})", "!lone leading surrogate in hex escape at line 1 column 26"},
        {R"({"type":"lock","a":"\uD800x"})", "!unexpected end of hex escape at line 1 column 27"},
        {"{\"type\":\"lock\",\"a\":\"\x01\"}", "!control character (\\u0000-\\u001F) found while parsing a string at line 1 column 21"},
        {"{\"type\":\"lock\",\n\"a\":[1,\n2,]}", "!trailing comma at line 3 column 3"},
        {R"({"type":"lock","a":'x'})", "!expected value at line 1 column 20"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

// The prefix `{"type":"lock","a":` is 19 characters and the message object counts as one level.
// `nested(127)` therefore reads, and the innermost `[` of `nested(128)` sits at column 19 + 127 =
// 146, where the limit trips. A depth of 100000 must give the same error. Only its first 26
// characters, "!recursion limit exceeded ", are compared because its column differs.
TEST(JsonReading, NestingStopsAtTheLimit) {
    auto nested = [](int levels) {
        // The message's own object is the first level.
        return std::string(R"({"type":"lock","a":)") + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    EXPECT_EQ(outcome(nested(127)), R"({"type":"lock"})");
    EXPECT_EQ(outcome(nested(128)), "!recursion limit exceeded at line 1 column 146");
    EXPECT_EQ(outcome(nested(100000)).substr(0, 26), "!recursion limit exceeded ");
}

// Dialog's adjacently tagged `kind`/`body` pair sits flattened among its own keys. The pair works
// in either order, takes the tag by name or by index, and takes the body as an object or as an
// array. Unknown keys like `other` are skipped and a null `parent_app_id` is left out when
// written. Duplicates of either key, a missing key inside the body, or a whole-array Dialog are
// refused.
TEST(JsonReading, AdjacentlyTaggedRecordsFlattenIntoTheirHolder) {
    // Dialogs travel nested in messages, so they are read from buffered values.
    auto dialog = [](const std::string& line) {
        // A parse failure returns before any typed reading, so malformed text and shape errors
        // share one output format.
        auto v = json::parse(line);
        if (!v) return "!" + v.error().to_string();
        auto r = json::read_value<fixture::Dialog>(std::move(*v));
        if (!r) return "!" + r.error().to_string();
        return json::to_string(*r);
    };
    const Case cases[] = {
        {R"({"id":1,"app_id":"a","kind":"usb","body":{"devices":["x"]}})", R"({"id":1,"app_id":"a","kind":"usb","body":{"devices":["x"]}})"},
        {R"({"body":{"devices":[]},"kind":"usb","id":1,"app_id":"a","other":[1]})", R"({"id":1,"app_id":"a","kind":"usb","body":{"devices":[]}})"},
        {R"({"id":1,"app_id":"a","parent_app_id":null,"kind":1,"body":[["d"]]})", R"({"id":1,"app_id":"a","kind":"usb","body":{"devices":["d"]}})"},
        {R"({"id":1,"app_id":"a","parent_app_id":"p","kind":"access","body":{"title":"t"}})",
         R"({"id":1,"app_id":"a","parent_app_id":"p","kind":"access","body":{"title":"t"}})"},
        {R"({"id":1,"app_id":"a","kind":2,"body":{}})", "!invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {R"({"id":1,"app_id":"a","kind":"Usb","body":{}})", "!unknown variant `Usb`, expected `access` or `usb`"},
        {R"({"id":1,"app_id":"a","kind":"usb"})", "!missing field `body`"},
        {R"({"id":1,"app_id":"a","body":{"devices":[]}})", "!missing field `kind`"},
        {R"({"id":1,"app_id":"a","kind":"usb","kind":"usb","body":{"devices":[]}})", "!duplicate field `kind`"},
        {R"({"id":1,"app_id":"a","body":{"devices":[]},"kind":"usb","body":{}})", "!duplicate field `body`"},
        {R"({"id":1,"app_id":"a","kind":"usb","body":{}})", "!missing field `devices`"},
        {R"({"app_id":"a","kind":"usb","body":{"devices":[]}})", "!missing field `id`"},
        {R"([1,"a",null])", "!invalid type: sequence, expected struct Dialog"},
    };
    for (const auto& c : cases) EXPECT_EQ(dialog(c.input), c.expected) << c.input;
    // Read from text, the errors of the flattened part carry the holder's position.
    auto text = json::read<fixture::Dialog>(R"({"id":1,"app_id":"a","kind":"usb"})");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().to_string(), "missing field `body` at line 1 column 34");
}

// A capture-like holder whose adjacently tagged part has record variants.
struct Cast {
    // Written as a JSON array of strings under the `sources` key.
    std::vector<std::string> sources;
    // The defaulted equality lets the Cast alternative of the variant be compared.
    bool operator==(const Cast&) const = default;
};

// "cast" is the wire tag, and "Cast" is the name shown in errors such as "struct variant
// CaptureKind::Cast".
constexpr auto json_variant(json::Of<Cast>) { return json::variant("cast", "Cast", json::field("sources", &Cast::sources)); }

struct Input {
    bool keyboard = false;
    bool operator==(const Input&) const = default;
};

// Same pattern as Cast: tag "input", error name "Input", one bool field.
constexpr auto json_variant(json::Of<Input>) { return json::variant("input", "Input", json::field("keyboard", &Input::keyboard)); }

// Inheriting the constructors lets a Cast or an Input be assigned straight into the kind.
struct CaptureKind : std::variant<Cast, Input> {
    using variant::variant;
};

// The tag goes under "kind" and the variant's fields under "body". "CaptureKind" names the type in
// error text.
constexpr auto json_adjacent(json::Of<CaptureKind>) { return json::adjacent("kind", "body", "CaptureKind"); }

struct Capture {
    // Plain unsigned field read alongside the flattened kind.
    std::uint32_t id = 0;
    CaptureKind kind;
};

// The empty key with `json::flatten` puts the kind's `kind` and `body` keys at Capture's own
// level. That is why the written form is `{"id":1,"kind":"cast","body":{...}}`.
constexpr auto json_record(json::Of<Capture>) {
    return json::record("Capture", json::field("id", &Capture::id), json::field("", &Capture::kind, json::flatten));
}

template <class T>
std::string from_value(const std::string& line, const json::ReadOptions& options) {
    auto v = json::parse(line);
    if (!v) return "!" + v.error().to_string();
    auto r = json::read_value<T>(std::move(*v), options);
    if (!r) return "!" + r.error().to_string();
    return json::to_string(*r);
}

TEST(JsonReading, AdjacentTagsByNameAndBodiesAsObjectsOnRequest) {
    // With this option the adjacent tag must be a name, either a string or a single-key map with a
    // null or `{}` value. An integer index such as 1 is refused as a type error.
    json::ReadOptions named;
    named.adjacent_tag_by_name = true;
    const Case tags[] = {
        {R"({"id":1,"app_id":"a","kind":{"usb":null},"body":{"devices":[]}})", R"({"id":1,"app_id":"a","kind":"usb","body":{"devices":[]}})"},
        {R"({"id":1,"app_id":"a","body":[["d"]],"kind":{"usb":{}}})", R"({"id":1,"app_id":"a","kind":"usb","body":{"devices":["d"]}})"},
        {R"({"id":1,"app_id":"a","kind":1,"body":{"devices":[]}})", "!invalid type: integer `1`, expected string or map"},
        {R"({"id":1,"app_id":"a","kind":null,"body":{"devices":[]}})", "!invalid type: null, expected string or map"},
        {R"({"id":1,"app_id":"a","kind":{"usb":true},"body":{"devices":[]}})", "!invalid type: boolean `true`, expected unit"},
        {R"({"id":1,"app_id":"a","kind":{},"body":{"devices":[]}})", "!invalid value: map, expected map with a single key"},
        {R"({"id":1,"app_id":"a","kind":{"usb":null,"access":null},"body":{}})", "!invalid value: map, expected map with a single key"},
        {R"({"id":1,"app_id":"a","kind":{"Usb":null},"body":{}})", "!unknown variant `Usb`, expected `access` or `usb`"},
        {R"({"id":1,"app_id":"a","kind":"usb","kind":"usb","body":{"devices":[]}})", "!duplicate field `kind`"},
    };
    for (const auto& c : tags) EXPECT_EQ(from_value<fixture::Dialog>(c.input, named), c.expected) << c.input;

    json::ReadOptions objects;
    // Without this option a record variant's body may be an array. With it the body must be an
    // object, and extra keys inside it are still skipped.
    objects.adjacent_bodies_as_objects = true;
    const std::string array_body = R"({"id":1,"kind":"cast","body":[["x"]]})";
    // The outer array holds Cast's fields by position and the inner one is `sources`, so `[["x"]]`
    // yields `sources` ["x"].
    EXPECT_EQ(from_value<Capture>(array_body, {}), R"({"id":1,"kind":"cast","body":{"sources":["x"]}})");
    EXPECT_EQ(from_value<Capture>(array_body, objects), "!invalid type: sequence, expected struct variant CaptureKind::Cast");
    EXPECT_EQ(from_value<Capture>(R"({"id":1,"kind":"input","body":"x"})", objects),
              "!invalid type: string \"x\", expected struct variant CaptureKind::Input");
    EXPECT_EQ(from_value<Capture>(R"({"id":1,"kind":"input","body":{"keyboard":true,"x":[1]}})", objects),
              R"({"id":1,"kind":"input","body":{"keyboard":true}})");
    // A variant that wraps a named record keeps that record's array form.
    EXPECT_EQ(from_value<fixture::Dialog>(R"({"id":1,"app_id":"a","kind":"usb","body":[["d"]]})", objects),
              R"({"id":1,"app_id":"a","kind":"usb","body":{"devices":["d"]}})");
}

TEST(JsonReading, UnknownKeysAreRefusedOnRequest) {
    json::ReadOptions strict;
    // Unknown keys become errors, and the comparison is case-sensitive. `Height` ends at column 19
    // (1 + 7 + 1 + 1 + 1 + 8), and the message lists all four Size fields.
    strict.deny_unknown_fields = true;
    auto r = json::read<fixture::Size>(R"({"width":1,"Height":2})", strict);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              "unknown field `Height`, expected one of `width`, `height`, `label`, `note` at line 1 column 19");
    EXPECT_TRUE(json::read<fixture::Size>(R"({"width":1,"height":2,"other":[1]})").ok());
}

TEST(JsonReading, StringsRoundTrip) {
    // The NUL is appended separately because a C string literal would end the std::string at that
    // byte.
    fixture::SearchFiles s{"tab\t quote\" esc\x1b slash/ \xC3\xA9 nul" + std::string(1, '\0') + " del\x7f"};
    Message m = s;
    std::string line = json::to_string(m);
    EXPECT_EQ(line, "{\"type\":\"search_files\",\"query\":\"tab\\t quote\\\" esc\\u001b slash/ \xC3\xA9 nul\\u0000 del\x7f\"}");
    auto back = json::read<Message>(line);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, m);
    auto escapes = json::read<Message>(R"({"type":"search_files","query":"\u00e9\ud83d\ude00\/\b\f\n\r"})");
    ASSERT_TRUE(escapes.ok());
    EXPECT_EQ(std::get<fixture::SearchFiles>(*escapes).query, "\xC3\xA9\xF0\x9F\x98\x80/\b\f\n\r");
}

TEST(JsonReading, BufferedValuesKeepOrderAndDuplicates) {
    // A buffered object is an ordered list of key/value pairs. It keeps input order and both `b`
    // entries, so writing it back reproduces the text exactly.
    auto v = json::parse(R"({"b":1,"a":-2,"b":[true,null,1.5,"s"]})");
    ASSERT_TRUE(v.ok());
    ASSERT_EQ(v->as_object().size(), 3u);
    EXPECT_EQ(v->as_object()[0].first, "b");
    // Entry 1 is `"a":-2`, and a negative integer is stored with the Signed kind.
    EXPECT_EQ(v->as_object()[1].second.kind(), json::Value::Kind::Signed);
    EXPECT_EQ(json::to_string(*v), R"({"b":1,"a":-2,"b":[true,null,1.5,"s"]})");
    // 2^64 - 1 is the largest value that stays an unsigned integer. One more becomes a float, as
    // the u32 row above shows.
    auto big = json::parse("18446744073709551615");
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big->as_unsigned(), 18446744073709551615ull);
}

}  // namespace

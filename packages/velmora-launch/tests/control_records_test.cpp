// Control requests and responses: what reads, what is refused with which text, how they are written.
#include <gtest/gtest.h>

#include "velmora/launch/control_request.hpp"
#include "velmora/launch/control_response.hpp"

namespace velmora::launch::control {
namespace {

// Parses and writes back through request_text, which returns an optional. It is empty only for
// paths that are not text, as the test at the end shows, and the inputs here are all text. A
// failure becomes "refused: " plus the reader's text.
std::string read_request(std::string_view text) {
    auto r = parse_request(text);
    return r ? *request_text(*r) : "refused: " + r.error().to_string();
}

// Same for responses, written back with json::to_string.
std::string read_response(std::string_view text) {
    auto r = parse_response(text);
    return r ? json::to_string(*r) : "refused: " + r.error().to_string();
}

// Writing back puts "type" first and the remaining fields in a fixed order, whatever the input's
// order. Unknown fields are dropped, even when one is repeated. An absent optional field is
// written as null. A whole number in a float field gains ".0". A single-key map such as
// {"toggle":{}} or {"camera":null} is written back as the bare string.
TEST(ControlRequest, ReadsAndWritesBack) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"module":"shell.js","type":"load_shell","root":"/r"})", R"({"type":"load_shell","root":"/r","module":"shell.js"})"},
        {R"({"type":"which_shell","x":1,"y":[1,2]})", R"({"type":"which_shell"})"},
        {R"({"type":"open_url","url":"a","x":1,"x":2})", R"({"type":"open_url","url":"a"})"},
        {R"({"type":"screenshot"})", R"({"type":"screenshot","file":null})"},
        {R"({"type":"screenshot","file":null})", R"({"type":"screenshot","file":null})"},
        {R"({"type":"disable_while_typing"})", R"({"type":"disable_while_typing","to":null})"},
        {R"({"type":"disable_while_typing","to":{"toggle":{}}})", R"({"type":"disable_while_typing","to":"toggle"})"},
        {R"({"type":"history","text":"a","end_time":5,"max_results":10})", R"({"type":"history","text":"a","end_time":5.0,"max_results":10})"},
        {R"({"type":"clear_browsing_data","since":0,"types":[]})", R"({"type":"clear_browsing_data","since":0.0,"types":[]})"},
        {R"({"type":"set_site_permission","site":{"setting":"ask","origin":"o","permission":"midi"}})",
         R"({"type":"set_site_permission","site":{"origin":"o","permission":"midi","setting":"ask"}})"},
        {R"({"type":"set_media_device","kind":{"camera":null},"id":"c"})", R"({"type":"set_media_device","kind":"camera","id":"c"})"},
        {R"({"type":"send_shell","command":["a","\n/é"]})", R"({"type":"send_shell","command":["a","\n/é"]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_request(c.in), c.out) << c.in;
}

TEST(ControlRequest, RefusesWithTheReadersTexts) {
    struct Case {
        const char* in;
        const char* refusal;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "missing field `type` at line 1 column 2"},
        {R"({"type":"x"})",
         "unknown variant `x`, expected one of `which_shell`, `load_shell`, `open_url`, `open_app`, `run_app`, "
         "`screenshot`, `send_shell`, `settings_files`, `site_permissions`, `set_site_permission`, `load_unpacked`, "
         "`uninstall_extension`, `config_extensions`, `media_devices`, `set_media_device`, `extensions`, "
         "`set_extension_enabled`, `history`, `visits`, `delete_history`, `clear_browsing_data`, `site_data`, "
         "`clear_site_data`, `disable_while_typing` at line 1 column 11"},
        {R"({"type":"which_shell","type":"extensions"})", "duplicate field `type` at line 1 column 28"},
        {"5", "invalid type: integer `5`, expected internally tagged enum Request at line 1 column 1"},
        {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {R"({"type":"which_shell"} x)", "trailing characters at line 1 column 24"},
        {R"({"type":"load_shell","root":"/r"})", "missing field `module`"},
        {R"({"type":"load_shell","root":"/a","root":"/b","module":"shell.js"})", "duplicate field `root`"},
        {R"({"type":"load_shell","root":5,"module":"m"})", "invalid type: integer `5`, expected path string"},
        {R"({"type":"disable_while_typing","to":"On"})", "unknown variant `On`, expected one of `on`, `off`, `toggle`"},
        {R"({"type":"disable_while_typing","to":{}})", "invalid value: map, expected map with a single key"},
        {R"({"type":"disable_while_typing","to":{"on":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"type":"disable_while_typing","to":5})", "invalid type: integer `5`, expected string or map"},
        {R"({"type":"history","text":"a","end_time":5,"max_results":10.5})", "invalid type: floating point `10.5`, expected u32"},
        {R"({"type":"history","text":"a","end_time":5,"max_results":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"type":"set_extension_enabled","id":"x","enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"type":"set_media_device","kind":5,"id":"x"})", "invalid type: integer `5`, expected string or map"},
        {R"({"type":"set_media_device","kind":"speaker","id":"x"})", "unknown variant `speaker`, expected `camera` or `microphone`"},
        {R"({"type":"set_site_permission","site":{"origin":"o","permission":"geolocation","setting":"ask"}})",
         "unknown variant `geolocation`, expected one of `camera`, `microphone`, `location`, `notifications`, `clipboard`, `midi`"},
        {R"({"type":"delete_history","visits":[1,"2"]})", "invalid type: string \"2\", expected f64"},
        {R"({"type":"send_shell","command":"a"})", "invalid type: string \"a\", expected a sequence"},
        // A null is a "unit value" wherever it stands.
        {R"({"type":null})", "invalid type: unit value, expected variant identifier at line 1 column 12"},
        {"null", "invalid type: unit value, expected internally tagged enum Request at line 1 column 4"},
        {R"({"type":"load_shell","root":null,"module":"m"})", "invalid type: unit value, expected path string"},
        {R"({"type":"delete_history","visits":[null]})", "invalid type: unit value, expected f64"},
        {R"({"type":"set_extension_enabled","id":"x","enabled":null})", "invalid type: unit value, expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_request(c.in), std::string("refused: ") + c.refusal) << c.in;
}

// A screenshot path that is not UTF-8 can be held in memory, but request_text yields nullopt, so
// it is never written.
TEST(ControlRequest, APathThatIsNotTextIsNeverWritten) {
    requests::Screenshot shot;
    shot.file = std::string("/tmp/\xff.png");
    EXPECT_EQ(request_text(shot), std::nullopt);
}

// Read-back rules for responses. settings_files writes all four file fields, as null when absent.
// Permission defaults and media device fields come out in a fixed order. A capitalized tag is
// refused. In a response a null is reported as "null", not "unit value" as in requests.
TEST(ControlResponse, ReadsAndWritesBack) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"type":"settings_files","files":{}})",
         R"({"type":"settings_files","files":{"config":null,"evaluated":null,"shell":null,"options":null}})"},
        {R"({"files":{"options":"/s/options.json","x":1},"type":"settings_files"})",
         R"({"type":"settings_files","files":{"config":null,"evaluated":null,"shell":null,"options":"/s/options.json"}})"},
        {R"({"type":"opened","x":[1]})", R"({"type":"opened"})"},
        {R"({"type":"site_permissions","defaults":{"clipboard":"ask","camera":"block"},"sites":[]})",
         R"({"type":"site_permissions","defaults":{"camera":"block","clipboard":"ask"},"sites":[]})"},
        {R"({"type":"config_extensions","ids":[]})", R"({"type":"config_extensions","ids":[]})"},
        {R"({"type":"media_devices","microphones":[],"cameras":[{"name":"C","id":"c"}]})",
         R"({"type":"media_devices","cameras":[{"id":"c","name":"C"}],"microphones":[]})"},
        {R"({"type":"Shell","module":"/a"})",
         "refused: unknown variant `Shell`, expected one of `shell`, `opened`, `captured`, `canceled`, `copied`, `sent`, "
         "`settings_files`, `site_permissions`, `stored`, `loaded_unpacked`, `uninstalled`, `config_extensions`, "
         "`media_devices`, `extensions`, `history`, `visits`, `deleted`, `cleared`, `site_data`, "
         "`disable_while_typing`, `refused` at line 1 column 15"},
        {R"({"type":"refused"})", "refused: missing field `why`"},
        {R"({"type":"history"})", "refused: missing field `items`"},
        {R"({"type":"visits","times":[null]})", "refused: invalid type: null, expected f64"},
        {R"({"type":"settings_files","files":5})", "refused: invalid type: integer `5`, expected struct SettingsFiles"},
        {"true", "refused: invalid type: boolean `true`, expected internally tagged enum Response at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_response(c.in), c.out) << c.in;
}

TEST(ControlResponse, WritesWhatIsNotFiniteAsNullAndShowsItsDebugText) {
    Response visits = responses::Visits{{1.0, std::numeric_limits<double>::quiet_NaN()}};
    // to_line is the JSON text plus "\n". NaN cannot be written as a number in JSON, so it becomes
    // null.
    EXPECT_EQ(to_line(visits), "{\"type\":\"visits\",\"times\":[1.0,null]}\n");
    // Reading that text back fails, since "times" accepts only f64 and null is not one.
    EXPECT_FALSE(parse_response(json::to_string(visits)));
    SettingsFiles files;
    files.options = "/s/options.json";
    EXPECT_EQ(debug_text(responses::SettingsFiles{files}),
              "SettingsFiles { files: SettingsFiles { config: None, evaluated: None, shell: None, options: "
              "Some(\"/s/options.json\") } }");
    // paths_are_text is false when a path in the response is not UTF-8.
    EXPECT_FALSE(paths_are_text(responses::Shell{std::string("/\xff/shell.js")}));
}

}  // namespace
}  // namespace velmora::launch::control

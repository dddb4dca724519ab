// Engine command lines and the reading of the engine's replies.
#include <gtest/gtest.h>

#include "velmora/launch/command.hpp"

namespace velmora::launch::command {
namespace {

TEST(CommandLine, WritesTypeAndVersionFirstAndLeavesOutWhatIsAbsent) {
    ClearBrowsingData without;
    without.since = 5;
    ClearBrowsingData with_empty = without;
    // emplace makes an empty origins list. It is written as "origins":[], while the unset optional
    // in `without` is left out.
    with_empty.origins.emplace();
    DisableWhileTyping ask;
    DisableWhileTyping set;
    set.enabled = false;
    UninstallExtension odd;
    odd.id = "a\"b\\c\nd\x01/\u00e9";
    struct Case {
        Command command;
        const char* line;
    } cases[] = {
        {Extensions{}, R"({"type":"extensions","version":1})"},
        {OpenUrl::of("https://a", true), R"({"type":"open_url","version":1,"url":"https://a","app":true})"},
        {OpenUrl::of("https://a", false), R"({"type":"open_url","version":1,"url":"https://a"})"},
        {ask, R"({"type":"disable_while_typing","version":1})"},
        {set, R"({"type":"disable_while_typing","version":1,"enabled":false})"},
        {without, R"({"type":"clear_browsing_data","version":1,"since":5.0,"types":[]})"},
        {with_empty, R"({"type":"clear_browsing_data","version":1,"since":5.0,"types":[],"origins":[]})"},
        {DeleteHistory{}, R"({"type":"delete_history","version":1,"visits":[]})"},
        {History::of({"x", 1e16, 7}), R"({"type":"history","version":1,"text":"x","end_time":1e16,"max_results":7})"},
        {SetSitePermission::of({"o", site_permissions::Permission::Midi, site_permissions::Setting::Block}),
         R"({"type":"set_site_permission","version":1,"origin":"o","permission":"midi","setting":"block"})"},
        {odd, "{\"type\":\"uninstall_extension\",\"version\":1,\"id\":\"a\\\"b\\\\c\\nd\\u0001/\u00e9\"}"},
    };
    // line() ends every command with "\n". The cases also show that a false app flag is left out,
    // that 5 is written as 5.0, and that 1e16 stays in exponent form.
    for (const auto& c : cases) EXPECT_EQ(line(c.command), std::string(c.line) + "\n");
}

// A path that is not UTF-8 makes line() return nullopt. "\xff" can never start a character. "\xc3"
// begins a two-byte character that never ends.
TEST(CommandLine, RefusesAPathThatIsNotText) {
    LoadShell shell;
    shell.root = "/home/\xff";
    shell.module = "shell.js";
    EXPECT_EQ(line(shell), std::nullopt);
    LoadUnpacked unpacked;
    unpacked.directory = std::string("/x/\xc3");
    EXPECT_EQ(line(unpacked), std::nullopt);
}

// A reply reads in two forms. In object form the keys may come in any order and unknown keys are
// ignored. In array form the tag comes first, followed by exactly the variant's arguments, so
// ["refused"] and ["refused","a","b"] fail. Tags are lowercase. A duplicate key is refused.
// Trailing whitespace is allowed, trailing text is not. "enabled" must be a boolean. Maps print in
// a fixed order, not in the input's order.
TEST(CommandReply, ReadsEitherFormAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        const char* debug;  // nullptr: not a reply
    } cases[] = {
        {R"({"version":2,"x":[{"a":[1,{}]}],"type":"loaded"})", "Loaded"},
        {R"(["loaded"])", "Loaded"},
        {R"(["loaded",null])", nullptr},
        {R"(["refused","busy"])", "Refused { why: \"busy\" }"},
        {R"(["refused"])", nullptr},
        {R"(["refused","a","b"])", nullptr},
        {R"([])", nullptr},
        {R"({"type":"refused"})", nullptr},
        {R"({"type":"Loaded"})", nullptr},
        {R"({"type":0})", nullptr},
        {R"({"type":"loaded","type":"loaded"})", nullptr},
        {"{\"type\":\"opened\"} \t\r\n", "Opened"},
        {R"({"type":"opened"} x)", nullptr},
        {R"({"type":"visits","times":[1,2.5]})", "Visits { times: [1.0, 2.5] }"},
        {R"({"type":"disable_while_typing","enabled":1})", nullptr},
        {R"({"type":"site_permissions","defaults":{"midi":"block","camera":"allow"},"sites":[]})",
         "SitePermissions(SiteSettings { defaults: {Camera: Allow, Midi: Block}, sites: [] })"},
        {R"({"type":"extensions","extensions":[{"id":"a","name":"n","description":"d","version":"1","enabled":false}]})",
         "Extensions { extensions: [InstalledExtension { id: \"a\", name: \"n\", description: \"d\", version: \"1\", "
         "enabled: false, options_url: None }] }"},
    };
    for (const auto& c : cases) {
        auto r = reply(c.text);
        if (!c.debug) {
            EXPECT_FALSE(r) << c.text;
            continue;
        }
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(debug_text(*r), c.debug);
    }
}

TEST(CommandReply, NestingStopsAtTheHundredAndTwentyEighthLevel) {
    auto nested = [](int depth) {
        // The outer object is one level, so nested(127) puts 126 arrays inside it for 127 levels
        // in all. That reads, and nested(128) does not.
        return R"({"type":"loaded","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(reply(nested(127)));
    EXPECT_FALSE(reply(nested(128)));
}

}  // namespace
}  // namespace velmora::launch::command

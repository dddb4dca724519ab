// The stand-in engine's answers, line in and line out.
#include "engine_commands.hpp"

#include <gtest/gtest.h>

namespace velmora::testing_engine {
namespace {

struct Exchange {
    const char* command;
    const char* reply;
};

// Each table runs in order on one state.
void run(EngineState& state, std::initializer_list<Exchange> exchanges) {
    for (const auto& e : exchanges) EXPECT_EQ(answer(std::string(e.command) + "\n", state), std::string(e.reply) + "\n") << e.command;
}

TEST(EngineCommands, ChangesAndReportsTheProfile) {
    EngineState state;
    state.devices.cameras.push_back({"cam0", "Front"});
    run(state, {
        {R"({"type":"set_site_permission","version":1,"origin":"https://a","permission":"camera","setting":"allow"})", R"({"type":"set"})"},
        {R"({"type":"set_site_permission","version":1,"origin":"https://a","permission":"camera","setting":"block"})", R"({"type":"set"})"},
        {R"({"type":"site_permissions","version":1})", R"({"type":"site_permissions","defaults":{},"sites":[{"origin":"https://a","permission":"camera","setting":"block"}]})"},
        {R"({"type":"set_media_device","version":1,"kind":"camera","id":"cam9"})", R"({"type":"refused","why":"no such device: cam9"})"},
        {R"({"type":"set_media_device","version":1,"kind":"camera","id":"cam0"})", R"({"type":"set"})"},
        {R"({"type":"load_unpacked","version":1,"directory":"/x/ext"})", R"({"type":"loaded_unpacked","id":"unpacked-1"})"},
        {R"({"type":"extensions","version":1})", R"({"type":"extensions","extensions":[{"id":"unpacked-1","name":"ext","description":"","version":"1.0","enabled":true,"options_url":null}]})"},
        {R"({"type":"uninstall_extension","version":1,"id":"unpacked-1"})", R"({"type":"uninstalled"})"},
        {R"({"type":"disable_while_typing","version":1})", R"({"type":"disable_while_typing","enabled":false})"},
        {R"({"type":"disable_while_typing","version":1,"enabled":true})", R"({"type":"disable_while_typing","enabled":true})"},
    });
    EXPECT_EQ(state.chosen.at(launch::media_devices::MediaKind::Camera), "cam0");
}

TEST(EngineCommands, RefusesAShellUntilItHasAWindowAndLogsWhatItOpens) {
    EngineState state;
    state.has_shell_window = false;
    run(state, {
        {R"({"type":"load_shell","version":1,"root":"/s","module":"shell.js"})", R"({"type":"refused","why":"this engine has no shell window to load a shell into"})"},
        {R"({"type":"open_url","version":1,"url":"https://a","app":true})", R"({"type":"opened"})"},
        {R"({"type":"load_shell"})", R"({"type":"refused","why":"not a command this engine knows: missing field `version`"})"},
    });
    state.has_shell_window = true;
    run(state, {{R"({"type":"load_shell","version":1,"root":"/s","module":"shell.js"})", R"({"type":"loaded"})"}});
    ASSERT_TRUE(state.shell);
    EXPECT_EQ(state.shell->second, "shell.js");
    EXPECT_EQ(state.received.at(1), R"({"type":"open_url","version":1,"url":"https://a","app":true})");
    EXPECT_EQ(state.opened, std::vector<std::string>{"https://a"});
}

}  // namespace
}  // namespace velmora::testing_engine

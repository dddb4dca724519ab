// The screenshot and send_shell relays against the compositor program itself.
#include <gtest/gtest.h>

#include "support/running_compositor.hpp"
#include "velmora/launch/control.hpp"

namespace velmora::launch::control {
namespace {

TEST(CompositorRelays, ReachTheCompositorsSystemBridgeWithoutAGreeting) {
    compositor::testing::TempFolder folder;
    compositor::testing::RunningCompositor compositor(folder);
    compositor.start({});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    AnsweringContext context{std::make_shared<ServedShell>(Shell{"/s", "shell.js"}, folder.path() / "command.sock"),
                             std::make_shared<const SettingsFiles>(), folder.path() / "command.sock",
                             compositor.chrome_socket()};
    // Whatever the bridge makes of them, its own answer to request 1 comes back.
    for (const char* request : {R"({"type":"send_shell","command":["open","launcher"]})",
                                R"({"type":"screenshot","file":"/tmp/shot.png"})"}) {
        const std::string response = answer_a_command(context, request);
        auto read = parse_response(response);
        ASSERT_TRUE(read) << response;
        if (const auto* refused = std::get_if<responses::Refused>(&*read)) {
            EXPECT_TRUE(refused->why.starts_with("the compositor did not do it: ")) << response;
        }
    }
}

}  // namespace
}  // namespace velmora::launch::control

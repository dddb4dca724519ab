#pragma once
// The running compositor on a private session bus, with the stand-in engine and a shell page
// that greeted it, for tests of the portals it serves there.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "portals/portal_bus.hpp"
#include "support/engine_compositor.hpp"
#include "support/real_clients.hpp"

namespace velmora::compositor::testing {

class PortalDesk {
public:
    PortalDesk() {
        auto started = stand_in::EngineBroker::start();
        EXPECT_TRUE(started) << started.error();
        if (!started) return;
        broker.emplace(std::move(started).value());
        compositor.start({"--engine-socket", broker->socket().string(), "--software-compositing", "yes"},
                         {engine_library_path(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                          "XDG_STATE_HOME=" + folder.at("state")});
        EXPECT_TRUE(compositor.published()) << compositor.log();
        page.emplace(compositor.chrome_socket());
        page->greet_as_a_shell();
    }
    ~PortalDesk() { compositor.stop(); }

    bool ready() { return broker && page && page->valid(); }

    // Answers the next dialog of this kind that the page sees; `answer` is the answer's JSON.
    bool answer_the_dialog(const std::string& kind, const std::string& answer) {
        using namespace std::chrono_literals;
        const auto shown = line_of(*page, "portal_requests",
                                   [&](const std::string& l) { return has(l, R"("kind":")" + kind + "\""); }, 30s);
        std::smatch id;
        if (!shown || !std::regex_search(*shown, id, std::regex(R"("items":\[\{"id":(\d+))"))) return false;
        return page->say(R"({"type":"answer_portal_request","id":)" + id[1].str() + R"(,"answer":)" + answer + "}");
    }

    dbus::testing::PrivateBus bus;
    std::optional<stand_in::EngineBroker> broker;
    TempFolder folder;
    RunningCompositor compositor{folder};
    std::optional<ChromePage> page;
    dbus::Connection client = bus.connect();
};

}  // namespace velmora::compositor::testing

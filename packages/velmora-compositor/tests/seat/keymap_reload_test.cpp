// A reloaded keyboard layout reaches the clients' keyboards; one xkb cannot compile is
// reported and the keymap in use stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/probe_client.hpp"
#include "support/running_compositor.hpp"

namespace velmora::compositor {
namespace {

using testing::ProbeClient;
using testing::put;
using testing::RunningCompositor;
using testing::TempFolder;

void save(const std::string& path, const std::string& text) {
    put(path + ".next", text);
    std::filesystem::rename(path + ".next", path);
}

std::string keyboard(const std::string& layout) {
    return R"({"input":{"keyboard":{"xkb_layout":")" + layout + R"("}}})";
}

TEST(KeymapReload, ALayoutChangeReachesConnectedKeyboardsAndABadOneIsRefused) {
    TempFolder folder;
    const std::string config = folder.at("config.json");
    put(config, keyboard("us"));
    RunningCompositor compositor(folder);
    compositor.start({"--config", config});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ProbeClient probe(folder, compositor.client_environment());
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(probe.shows("keymap AD06=y")) << probe.output();

    save(config, keyboard("zz"));
    EXPECT_TRUE(compositor.log_shows(
        R"(keeping the keymap the desktop is typing on why=xkb cannot compile a keymap for input.keyboard: rules="" model="" layout="zz" variant="" options="")"))
        << compositor.log();

    save(config, keyboard("de"));
    ASSERT_TRUE(probe.shows("keymap AD06=z")) << probe.output() << compositor.log();
    // The refused layout never reached the client: it saw the first keymap, then the second.
    const auto lines = probe.lines();
    std::vector<std::string> keymaps;
    for (const std::string& line : lines)
        if (line.rfind("keymap ", 0) == 0) keymaps.push_back(line);
    EXPECT_EQ(keymaps, (std::vector<std::string>{"keymap AD06=y", "keymap AD06=z"}));
    EXPECT_TRUE(compositor.running());
}

}  // namespace
}  // namespace velmora::compositor

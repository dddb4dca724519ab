// Real clients drawing through the whole compositor and the stand-in engine, each for a
// second or two: presentation feedback presented and discarded (with a client of our own), the crop and damage of a
// transformed and scaled client, subsurfaces shown beside their window and gone with it, and
// a terminal whose title and app id reach the shell page.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "support/engine_compositor.hpp"
#include "support/real_clients.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::compositor {
namespace {

using testing::ChromePage;
using testing::has;
using testing::line_of;
using testing::RealClient;
using testing::RunningCompositor;
using testing::TempFolder;

class RealClients : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = stand_in::EngineBroker::start();
        ASSERT_TRUE(started) << started.error();
        broker.emplace(std::move(started).value());
        testing::start_on_engine(compositor, *broker);
        ASSERT_TRUE(compositor.published()) << compositor.log();
        page.emplace(compositor.chrome_socket());
        ASSERT_TRUE(page->valid());
        page->greet_as_a_shell();
    }
    void TearDown() override { compositor.stop(); }

    std::unique_ptr<RealClient> client(std::vector<std::string> argv, std::vector<std::string> environment = {}) {
        std::vector<std::string> env = compositor.client_environment();
        env.insert(env.end(), environment.begin(), environment.end());
        return std::make_unique<RealClient>(std::move(argv), std::move(env), out.at("client-" + std::to_string(++count)));
    }

    std::optional<stand_in::EngineBroker> broker;
    TempFolder folder;
    TempFolder out;
    RunningCompositor compositor{folder};
    std::optional<ChromePage> page;
    int count = 0;
};

// weston-presentation-shm binds xdg_wm_base at the advertised version but handles only the
// events of version 3, so it ends at the wm_capabilities event of a version 6 toplevel; a
// client of our own asks for the same feedback.
TEST_F(RealClients, PresentationFeedbackIsPresentedThenDiscardedAsTheEngineReports) {
    auto presenting = client({VELMORA_TEST_CLIENT, "present", "100000"});
    ASSERT_TRUE(presenting->started());
    ASSERT_TRUE(line_of(*page, "app_appeared")) << presenting->output() << compositor.log();
    ASSERT_TRUE(line_of(*page, "app_presented")) << "the shell hears when the first frame is on screen";
    ASSERT_TRUE(presenting->output_shows("presented ")) << presenting->output();
    // Each names the output the window is on, and keeps only the four kinds the protocol has.
    EXPECT_TRUE(testing::has(presenting->output(), "sync_output 1\npresented 1 flags 3\n")) << presenting->output();
    ASSERT_TRUE(broker->command("reports discarded"));
    ASSERT_TRUE(presenting->output_shows("discarded ")) << presenting->output();
    EXPECT_TRUE(presenting->running()) << presenting->output();
}

using Box = std::array<std::uint64_t, 4>;

// The client's own damage rectangles, as it prints them, in order.
std::vector<Box> damage_printed(const std::string& output) {
    std::vector<Box> rects;
    const std::regex line(R"(Buffer damage rectangle: \((\d+), (\d+)\) @ (\d+)x(\d+))");
    for (auto at = std::sregex_iterator(output.begin(), output.end(), line); at != std::sregex_iterator(); ++at)
        rects.push_back({std::stoull((*at)[1]), std::stoull((*at)[2]), std::stoull((*at)[3]), std::stoull((*at)[4])});
    return rects;
}

// The damage a frame can carry: the bounding box of the client's rectangles over a run of
// commits ending at it (the client also damages where the ball was in the buffer it reuses, and
// under load it has more buffers in turn, so that was further back).
std::set<Box> damage_expected(const std::vector<Box>& printed) {
    std::set<Box> boxes;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        Box run = printed[i];
        boxes.insert(run);
        for (std::size_t j = i; j-- > 0;) {
            const Box& a = printed[j];
            const std::uint64_t x = std::min(a[0], run[0]), y = std::min(a[1], run[1]);
            run = {x, y, std::max(a[0] + a[2], run[0] + run[2]) - x, std::max(a[1] + a[3], run[1] + run[3]) - y};
            boxes.insert(run);
        }
    }
    return boxes;
}

std::array<std::uint64_t, 4> four(const json::Value& record, const char* key) {
    std::array<std::uint64_t, 4> out{};
    const json::Value* list = record.find(key);
    if (list == nullptr || list->kind() != json::Value::Kind::Array || list->as_array().size() != 4) return out;
    for (std::size_t i = 0; i < 4; ++i) {
        const json::Value& number = list->as_array()[i];
        out[i] = number.kind() == json::Value::Kind::Unsigned ? number.as_unsigned() : ~0ull;
    }
    return out;
}

TEST_F(RealClients, ATransformedOrScaledClientIsCroppedAndDamagedAsItsMappingSays) {
    struct Case {
        const char* options;
        std::uint64_t transform;
        bool damage_told;  // a transformed frame is always sent whole
    };
    const Case cases[] = {{"--transform=90", 1, false}, {"--transform=flipped-180", 6, false}, {"--scale=2", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::size_t before = broker->records("submitted").size();
        // Line-buffered, so that no frame's printed damage is still in the client's buffer when it ends.
        auto damage = client({"stdbuf", "-oL", "weston-simple-damage", "--verbose", "--use-damage-buffer", "--width=200", "--height=100",
                              c.options});
        ASSERT_TRUE(damage->started());
        ASSERT_TRUE(damage->output_shows([](const std::string& all) { return damage_printed(all).size() > 10; }))
            << damage->output();
        damage->end();
        // The last case's frames may still reach the engine after this client started: only this
        // client's surface, the one it drew last, counts.
        auto submitted = broker->records("submitted");
        ASSERT_GT(submitted.size(), before + 5);
        submitted.erase(submitted.begin(), submitted.begin() + static_cast<std::ptrdiff_t>(before));
        const auto surface = stand_in::number_in(submitted.back(), "surface");
        std::erase_if(submitted, [&](const json::Value& record) { return stand_in::number_in(record, "surface") != surface; });
        ASSERT_GT(submitted.size(), 5u);
        const auto printed = damage_expected(damage_printed(damage->output()));
        int damaged = 0;
        for (std::size_t i = 0; i < submitted.size(); ++i) {
            EXPECT_EQ(stand_in::number_in(submitted[i], "transform"), c.transform);
            EXPECT_EQ(four(submitted[i], "crop"), (std::array<std::uint64_t, 4>{})) << "no geometry: the whole buffer";
            const auto box = four(submitted[i], "damage");
            if (box == std::array<std::uint64_t, 4>{}) continue;
            ++damaged;
            EXPECT_TRUE(printed.contains(box)) << "a damage box the client never sent: " << box[0] << "," << box[1]
                                               << " " << box[2] << "x" << box[3] << "\n"
                                               << damage->output().substr(0, 600);
        }
        if (c.damage_told) {
            EXPECT_GT(damaged, 3);
        } else {
            EXPECT_EQ(damaged, 0);
        }
        ASSERT_TRUE(line_of(*page, "app_closed"));
    }
}

TEST_F(RealClients, SubsurfacesAreShownBesideTheirWindowAndGoWithIt) {
    auto subsurfaces = client({"weston-subsurfaces"});
    ASSERT_TRUE(subsurfaces->started());
    ASSERT_TRUE(line_of(*page, "app_appeared")) << compositor.log();
    std::set<std::string> bubbles;
    const std::regex id(R"re("app_id":"(app-\d+)")re");
    while (auto placed = line_of(*page, "popup_placed", {}, std::chrono::seconds(3))) {
        EXPECT_TRUE(has(*placed, R"("parent":"app-1")")) << *placed;
        std::smatch found;
        if (std::regex_search(*placed, found, id)) bubbles.insert(found[1]);
        if (bubbles.size() == 2) break;
    }
    EXPECT_EQ(bubbles.size(), 2u) << compositor.log();
    EXPECT_TRUE(subsurfaces->running()) << subsurfaces->output();
    subsurfaces->end(SIGKILL);
    std::set<std::string> closed;
    while (auto line = line_of(*page, "app_closed", {}, std::chrono::seconds(3))) {
        std::smatch found;
        if (std::regex_search(*line, found, id)) closed.insert(found[1]);
        if (closed.size() == bubbles.size() + 1) break;
    }
    bubbles.insert("app-1");
    EXPECT_EQ(closed, bubbles);
    EXPECT_TRUE(compositor.running());
}

TEST_F(RealClients, ATerminalsTitleAndAppIdReachThePage) {
    auto terminal = client({"foot", "--title", "velmora terminal", "--app-id", "velmora.terminal"},
                           {"HOME=" + out.path().string(), "SHELL=/bin/sh"});
    ASSERT_TRUE(terminal->started());
    // Set before its first frame, they come with the window's appearance.
    const auto appeared = line_of(*page, "app_appeared");
    ASSERT_TRUE(appeared) << terminal->output() << compositor.log();
    EXPECT_TRUE(has(*appeared, R"("app_id":"app-1")")) << *appeared;
    EXPECT_TRUE(has(*appeared, R"("title":"velmora terminal")")) << *appeared;
    EXPECT_TRUE(has(*appeared, R"("desktop_id":"velmora.terminal")")) << *appeared;
    EXPECT_TRUE(terminal->running()) << terminal->output();
    terminal->end(SIGTERM);
}

}  // namespace
}  // namespace velmora::compositor

// The running applications the Background portal reports follow the clients' toplevels: the
// portals hear of a change, and only of a change.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/probe_client.hpp"
#include "support/running_compositor.hpp"

namespace velmora::compositor {
namespace {

using testing::ProbeClient;
using testing::RunningCompositor;
using testing::TempFolder;

constexpr const char* changed = "the portal thread is told told=running apps changed";

using testing::occurrences;

// Waits for the log to tell the change `count` times.
bool told_times(const RunningCompositor& compositor, std::size_t count) {
    return testing::eventually([&] { return occurrences(compositor.log(), changed) >= count; });
}

TEST(RunningAppsProgram, AnApplicationCountsWhileOneOfItsToplevelsLives) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({});
    ASSERT_TRUE(compositor.published()) << compositor.log();

    auto first = std::make_unique<ProbeClient>(folder, compositor.client_environment(), "org.example.Probe");
    ASSERT_TRUE(first->shows("ready"));
    ASSERT_TRUE(told_times(compositor, 1)) << compositor.log();
    // A second window of the same application changes nothing; nor does a window without an id.
    auto second = std::make_unique<ProbeClient>(folder, compositor.client_environment(), "org.example.Probe");
    ProbeClient nameless(folder, compositor.client_environment());
    ASSERT_TRUE(second->shows("configure 0 0"));
    ASSERT_TRUE(nameless.shows("configure 0 0"));
    first.reset();
    ASSERT_TRUE(compositor.log_shows("app_closed")) << compositor.log();
    EXPECT_EQ(occurrences(compositor.log(), changed), 1u) << compositor.log();
    // Its last window gone, the application leaves the record.
    second.reset();
    EXPECT_TRUE(told_times(compositor, 2)) << compositor.log();
}

}  // namespace
}  // namespace velmora::compositor

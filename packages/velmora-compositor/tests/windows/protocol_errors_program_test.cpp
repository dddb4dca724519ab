// Each protocol error of the surfaces and windows, provoked by a client of our own against the
// running compositor: it ends that client with the quoted message, and a client beside it
// stays connected.
#include <gtest/gtest.h>

#include "support/real_clients.hpp"

namespace velmora::compositor {
namespace {

using testing::RealClient;
using testing::RunningCompositor;
using testing::TempFolder;

TEST(ProtocolErrorsProgram, EndOnlyTheClientThatBrokeTheRule) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    TempFolder out;
    RealClient stays({VELMORA_TEST_CLIENT, "stay"}, compositor.client_environment(), out.at("stays"));
    ASSERT_TRUE(stays.output_shows("staying")) << stays.output();

    struct Case {
        const char* offence;
        const char* message;
    };
    const Case cases[] = {
        {"attach-offset", "Passing non-zero x,y is protocol violation since versions 5"},
        {"zero-scale", "Scale must be positive"},
        {"wrong-serial", "wrong configure serial: 12345"},
        {"no-role", "xdg_surface must have a role."},
        {"invalid-parent", "invalid parent toplevel"},
        {"decoration-twice", "toplevel decoration is already constructed"},
        {"anchor-twice", "the toplevel already has an anchor object"},
        {"huge-buffer", "buffer is larger than the desktop takes"},
        {"content-type-twice", "the surface already has a content type object"},
    };
    for (const Case& c : cases) {
        const auto ran = testing::run_program({VELMORA_TEST_CLIENT, c.offence}, compositor.client_environment());
        EXPECT_EQ(ran.status, 0) << c.offence << ": " << ran.output;
        EXPECT_NE(ran.output.find(c.message), std::string::npos) << c.offence << ": " << ran.output;
    }
    EXPECT_TRUE(stays.running()) << stays.output();
    EXPECT_EQ(stays.output().find("lost"), std::string::npos);
    EXPECT_TRUE(compositor.running());
    compositor.stop();
}

}  // namespace
}  // namespace velmora::compositor

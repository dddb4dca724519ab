// Sandboxes and their listeners, through a client of our own against the compositor program.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/running_compositor.hpp"

namespace velmora::compositor {
namespace {

using testing::globals_in;
using testing::RunningCompositor;
using testing::run_program;
using testing::TempFolder;

// The globals a client reaching the compositor through a sandbox listener must not see.
const std::set<std::string> privileged = {"ext_data_control_manager_v1", "zwlr_data_control_manager_v1",
                                          "wp_security_context_manager_v1", "zwlr_screencopy_manager_v1",
                                          "ext_output_image_capture_source_manager_v1",
                                          "ext_image_copy_capture_manager_v1"};

class SecurityContextTest : public ::testing::Test {
protected:
    // Every test runs against a compositor started with no arguments, and stops if the compositor
    // never published.
    void SetUp() override {
        compositor_.start({});
        ASSERT_TRUE(compositor_.published()) << compositor_.log();
    }

    // Runs the sandbox client with a mode and an optional argument, in the compositor's client
    // environment.
    testing::Ran sandbox_client(const std::string& mode, const std::string& argument = "") {
        std::vector<std::string> argv = {VELMORA_SANDBOX_CLIENT, mode};
        if (!argument.empty()) argv.push_back(argument);
        return run_program(argv, compositor_.client_environment());
    }

    TempFolder folder_;
    TempFolder sandbox_;
    // Declared after folder_, so it is built from a folder that already exists.
    RunningCompositor compositor_{folder_};
};

TEST_F(SecurityContextTest, ClientsOfAListenerSeeEveryGlobalButThePrivilegedOnes) {
    // A client without a sandbox sees each privileged global exactly once.
    const auto direct = globals_in(sandbox_client("globals").output);
    for (const std::string& global : privileged)
        EXPECT_EQ(std::count(direct.begin(), direct.end(), global), 1) << global;

    std::vector<std::string> expected;
    // The expected list keeps the direct client's order with the privileged globals left out.
    for (const std::string& global : direct)
        if (!privileged.contains(global)) expected.push_back(global);
    // A context that names nothing still makes a sandbox.
    for (const std::string mode : {"sandboxed", "bare"}) {
        SCOPED_TRACE(mode);
        // Removes the socket the previous mode left, so each mode can bind it again.
        std::filesystem::remove(sandbox_.at("sandbox.sock"));
        const auto ran = sandbox_client(mode, sandbox_.path().string());
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_EQ(globals_in(ran.output), expected);
    }
    // Both listeners were logged, one with the metadata that was set and one with none.
    EXPECT_TRUE(compositor_.log_shows(
        "a sandbox opened a listener sandbox=Sandbox { engine: Some(\"org.example.sandbox\"), app_id: "
        "Some(\"org.example.App\"), instance_id: Some(\"1\") }"));
    EXPECT_TRUE(compositor_.log_shows(
        "a sandbox opened a listener sandbox=Sandbox { engine: None, app_id: None, instance_id: None }"));
}

TEST_F(SecurityContextTest, MisuseEndsOnlyTheClientThatMadeIt) {
    struct Misuse {
        std::vector<std::string> arguments;
        std::string error;    // as the client's library reports it
        std::string message;  // the compositor's
    };
    // Each misuse names the interface and error code the client's library reports, and the message
    // the compositor sent.
    const std::vector<Misuse> cases = {
        // The compositor cannot accept on these, so the manager refuses them at once.
        {{"bad-listener", "file"},
         "error wp_security_context_manager_v1 1\n",
         "error 1: the listening socket is not a listening Unix stream socket\n"},
        {{"bad-listener", "unlistened"},
         "error wp_security_context_manager_v1 1\n",
         "error 1: the listening socket is not a listening Unix stream socket\n"},
        {{"app-id-twice", sandbox_.path().string()},
         "error wp_security_context_v1 2\n",
         "error 2: Security context already has an app id\n"},
        {{"commit-twice", sandbox_.path().string()}, "error wp_security_context_v1 1\n",
         "error 1: Security context already used\n"},
    };
    for (const Misuse& misuse : cases) {
        SCOPED_TRACE(misuse.arguments[0] + " " + misuse.arguments[1]);
        std::filesystem::remove(sandbox_.at("misused.sock"));
        const auto ran = sandbox_client(misuse.arguments[0], misuse.arguments[1]);
        EXPECT_TRUE(ran.output.ends_with(misuse.error)) << ran.output;
        EXPECT_NE(ran.output.find(misuse.message), std::string::npos) << ran.output;
        // Each misuse ended only the client that made it, and the compositor kept running.
        EXPECT_TRUE(compositor_.running());
    }
    // After all the misuses, a plain client still sees the full set of 29 globals.
    EXPECT_EQ(globals_in(sandbox_client("globals").output).size(), 29u);
}

TEST_F(SecurityContextTest, ClosingThePipeEndsTheListenerButNotItsClients) {
    const auto ran = sandbox_client("closed", sandbox_.path().string());
    // Once the pipe closes, a new connection through the listener gets no answer, while the client
    // already connected still does.
    EXPECT_EQ(ran.output, "answered first\nsilent second\nanswered first\n");
}

}  // namespace
}  // namespace velmora::compositor

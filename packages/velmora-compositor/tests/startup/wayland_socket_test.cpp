/*
 * Tests for binding the compositor's Wayland socket in XDG_RUNTIME_DIR. Names are taken in order
 * from wayland-1, and each is held by a socket file plus a .lock file for as long as its
 * WaylandSocket lives. Leftovers from a dead compositor are reclaimed, and each kind of refusal
 * has its own message. The fixture points XDG_RUNTIME_DIR at a fresh temporary folder before each
 * test and unsets it afterwards.
 */
#include "velmora/compositor/startup/wayland_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace velmora::compositor {
namespace {

using testing::TempFolder;

class WaylandSocketTest : public ::testing::Test {
protected:
    // Set before each test so every bind lands in this fixture's empty folder.
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    bool exists(const std::string& name) const { return std::filesystem::exists(runtime_.path() / name); }

    TempFolder runtime_;
};

TEST_F(WaylandSocketTest, TheNameIsHeldWhileTheSocketLivesAndLeftWhenItGoes) {
    {
        auto first = WaylandSocket::bind_first_free();
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(first->name(), "wayland-1");
        EXPECT_TRUE(exists("wayland-1") && exists("wayland-1.lock"));
        // A second bind of a held name is refused, while bind_first_free moves on to the next
        // number.
        EXPECT_EQ(WaylandSocket::bind("wayland-1").error().message(), "Requested socket name is already in use");
        auto second = WaylandSocket::bind_first_free();
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(second->name(), "wayland-2");
    }
    // Destroying both sockets removes their socket and lock files.
    EXPECT_TRUE(std::filesystem::is_empty(runtime_.path()));
}

// The socket file comes from binding and closing a real socket, so the path exists but nothing
// listens on it; the empty lock file is held by no one.
TEST_F(WaylandSocketTest, ACrashedCompositorsSocketIsReplaced) {
    // What a killed compositor leaves: its socket file, and a lock file nobody holds.
    const std::string stale = (runtime_.path() / "wayland-1").string();
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies without a terminator; the zeroed address supplies it while the path is shorter than
    // sun_path.
    stale.copy(address.sun_path, stale.size());
    ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(left);
    testing::put(stale + ".lock", "");

    auto bound = WaylandSocket::bind_first_free();
    ASSERT_TRUE(bound.ok()) << bound.error().message();
    EXPECT_EQ(bound->name(), "wayland-1");
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Connecting through the same path reaches the new listener, so the stale file was replaced.
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(client);
}

TEST_F(WaylandSocketTest, RefusalsSayWhy) {
    std::vector<WaylandSocket> held;
    // Holding 32 sockets uses up every name bind_first_free tries, so the next call is refused.
    for (int i = 0; i < 32; ++i) held.push_back(std::move(WaylandSocket::bind_first_free()).value());
    EXPECT_EQ(WaylandSocket::bind_first_free().error().message(), "Requested socket name is already in use");
    // A name from the last compositor's record never leads out of the directory.
    EXPECT_EQ(WaylandSocket::bind("../wayland-1").error().message(), "I/O error: Invalid argument (os error 22)");
    EXPECT_EQ(WaylandSocket::bind("").error().message(), "I/O error: Invalid argument (os error 22)");

    ::setenv("XDG_RUNTIME_DIR", (runtime_.path() / "missing").c_str(), 1);
    // A directory that does not exist is a write failure, while a relative, empty or unset value
    // counts as invalid.
    EXPECT_EQ(WaylandSocket::bind("wayland-1").error().message(), "Could not write to XDG_RUNTIME_DIR");
    for (const char* invalid : {"relative/dir", ""}) {
        ::setenv("XDG_RUNTIME_DIR", invalid, 1);
        EXPECT_EQ(WaylandSocket::bind_first_free().error().message(),
                  "Environment variable XDG_RUNTIME_DIR is not set or invalid");
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(WaylandSocket::bind_first_free().error().message(),
              "Environment variable XDG_RUNTIME_DIR is not set or invalid");
}

}  // namespace
}  // namespace velmora::compositor

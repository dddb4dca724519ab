// Finding an app module's folder and file: links followed, the path shown as typed.
#include <filesystem>

#include <gtest/gtest.h>

#include "program.hpp"
#include "velmora/launch/app_entry.hpp"

namespace velmora::launch {
namespace {

// All four forms name the same file: relative to a folder, through a symlink, via .. from the
// links folder, and absolute. Each one resolves to the canonical folder and the bare file name.
TEST(AppEntry, ARelativeOrLinkedPathEndsAtTheRealFile) {
    testing::Scratch scratch;
    scratch.put("apps/settings/app.js", "");
    std::filesystem::create_directories(scratch.at("links"));
    std::filesystem::create_symlink(scratch.at("apps/settings/app.js"), scratch.at("links/app.js"));
    // Canonicalising the scratch path makes the expected folder match even when the scratch path
    // itself goes through links.
    const std::string real = std::filesystem::canonical(scratch.path()).string();

    EXPECT_EQ(*app_entry("settings/app.js", scratch.at("apps")), (AppEntry{real + "/apps/settings", "app.js"}));
    EXPECT_EQ(*app_entry("links/app.js", scratch.path()), (AppEntry{real + "/apps/settings", "app.js"}));
    EXPECT_EQ(*app_entry("../apps/settings/app.js", scratch.at("links")), (AppEntry{real + "/apps/settings", "app.js"}));
    // The "/nowhere" base shows that an absolute module path ignores the base.
    EXPECT_EQ(*app_entry(scratch.at("apps/settings/app.js"), "/nowhere"), (AppEntry{real + "/apps/settings", "app.js"}));
}

// Errors quote the path as typed, not as resolved, and a non-UTF-8 byte appears as U+FFFD.
TEST(AppEntry, AMissingPathOrAFolderIsRefusedAsTyped) {
    testing::Scratch scratch;
    scratch.put("apps/settings/app.js", "");
    EXPECT_EQ(app_entry("apps/gone.js", scratch.path()).error(),
              "cannot find the app module apps/gone.js: No such file or directory (os error 2)");
    EXPECT_EQ(app_entry("apps/settings", scratch.path()).error(),
              "apps/settings is not a file. An app is the JavaScript module whose main export Velmora calls.");
    EXPECT_EQ(app_entry("apps/\xff.js", scratch.path()).error(),
              "cannot find the app module apps/\uFFFD.js: No such file or directory (os error 2)");
}

// With VELMORA_SOCK pointing nowhere, exit status 1 and the module error show that the module is
// checked before any connection is tried.
TEST(AppEntry, RunAppFailsBeforeAskingWhenTheModuleIsNotThere) {
    testing::Scratch scratch;
    const testing::Ran ran = testing::velmora({"run-app", "x.js"}, {"VELMORA_SOCK=/nowhere"}, scratch.path());
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "velmora: cannot find the app module x.js: No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace velmora::launch

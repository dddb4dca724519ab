/*
 * Checks window exports: each export_window call yields a new handle, and parent_window_app maps
 * "wayland:" plus a live handle to its app. Handles that were unexported, that belong to a closed
 * app or that were exported without an app name map to no app.
 */
#include <gtest/gtest.h>

#include <vector>

#include "velmora/host/xdg_foreign.hpp"

namespace velmora::host::xdg_foreign {
namespace {

TEST(Exports, HandlesAreThirtyTwoHexDigitsAndNewEachTime) {
    Exports exports;
    const std::string first = exports.export_window("app-1");
    const std::string second = exports.export_window("app-1");
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    // Two exports by the same app still get distinct handles, and both resolve to that app.
    EXPECT_NE(first, second);
    EXPECT_EQ(exports.parent_window_app("wayland:" + first), "app-1");
    EXPECT_EQ(exports.parent_window_app("wayland:" + second), "app-1");
}

TEST(Exports, OnlyALiveHandleAfterWaylandNamesAParent) {
    Exports exports;
    const std::string kept = exports.export_window("app-1");
    const std::string unexported = exports.export_window("app-1");
    const std::string closed = exports.export_window("app-2");
    const std::string windowless = exports.export_window(std::nullopt);
    exports.unexport(unexported);
    exports.unexport("never-made");
    exports.app_closed("app-2");

    EXPECT_EQ(exports.parent_window_app("wayland:" + kept), "app-1");
    // None of these names a parent: a removed handle, a bare handle without the prefix, another
    // protocol's name, an empty string, the prefix alone, or "Wayland:" written in another case.
    for (const std::string& parent : std::vector<std::string>{"wayland:" + unexported, "wayland:" + closed, "wayland:" + windowless, kept,
                                                                "x11:4a00003", "", "wayland:", "Wayland:" + kept})
        EXPECT_EQ(exports.parent_window_app(parent), std::nullopt) << parent;
}

}  // namespace
}  // namespace velmora::host::xdg_foreign

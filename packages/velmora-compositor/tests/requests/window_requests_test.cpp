// The shell's window states as the states of xdg toplevels of each version.
#include "velmora/compositor/requests/window_requests.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::compositor::client_requests {
namespace {

using protocol::WindowState;
using XdgState = wayland::WindowState;

// Sets each state on an empty ToplevelState and returns its bitmask, so cases can spell masks as
// lists.
std::uint32_t bits(std::initializer_list<XdgState> states) {
    wayland::ToplevelState state;
    for (XdgState s : states) state.set(s, true);
    return state.states;
}

TEST(WindowRequests, TheShellsStatesReplaceTheToplevelsOwn) {
    struct Case {
        const char* name;
        int version;
        std::vector<WindowState> states;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"tiled on version 1 is maximized too", 1, {WindowState::TiledLeft, WindowState::TiledTop},
         bits({XdgState::tiled_left, XdgState::tiled_top, XdgState::maximized, XdgState::activated})},
        {"tiled on version 2", 2, {WindowState::TiledLeft, WindowState::TiledTop},
         bits({XdgState::tiled_left, XdgState::tiled_top, XdgState::activated})},
        {"fullscreen keeps version 1 from maximizing", 1, {WindowState::TiledLeft, WindowState::Fullscreen},
         bits({XdgState::tiled_left, XdgState::fullscreen, XdgState::activated})},
        {"none clears all six", 1, {}, bits({XdgState::activated})},
        {"twice is once", 6, {WindowState::Maximized, WindowState::Maximized},
         bits({XdgState::maximized, XdgState::activated})},
    };
    for (const Case& c : cases) {
        wayland::ToplevelState before;
        // Before holds activated and three shell-owned states. Every expected mask keeps activated
        // and drops the rest, so the shell's list replaces those states rather than adding to
        // them.
        before.states = bits({XdgState::activated, XdgState::fullscreen, XdgState::tiled_right, XdgState::maximized});
        before.size = wayland::Size{300, 200};
        // The expected masks show version 1 adding maximized to tiled states unless fullscreen is
        // set, and a repeated state setting a single bit.
        const wayland::ToplevelState after = with_the_shells_states(before, c.version, c.states);
        EXPECT_EQ(after.states, c.expected) << c.name;
        // Only the state bits change; the size is carried over as it was.
        EXPECT_EQ(after.size, before.size) << c.name;
    }
}

}  // namespace
}  // namespace velmora::compositor::client_requests

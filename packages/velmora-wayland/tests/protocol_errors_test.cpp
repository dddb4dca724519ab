/*
 * Drives the compositor into each protocol error it raises and checks that the error names the
 * expected interface, code and message, and that it ends only the connection of the client that
 * caused it. A table pairs each expected error with a lambda that provokes it on a fresh
 * TestClient. A bystander client with a committed window is set up before the table runs, and
 * after every case it commits again to show the server still serves it. A second test checks that
 * an attach offset on a version-4 surface is carried into the commit rather than refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "shell_fixture.hpp"

namespace velmora::wayland {
namespace {

using ::testing::HasSubstr;
using testing::last_client_error;
using testing::new_surface;
using testing::open_window;
using testing::ShellTest;
using testing::shm_buffer;
using testing::TestClient;
using testing::Window;

TEST_F(ShellTest, EachProtocolErrorEndsOnlyTheClientThatMadeIt) {
    // One expected error: the interface and code the client must be sent, a substring of the
    // server's message, and the requests that cause it.
    struct Case {
        const char* interface;
        uint32_t code;
        const char* text;
        std::function<void(TestClient&)> provoke;
    };
    const Case cases[] = {
        {"wl_surface", 3, "Passing non-zero x,y is protocol violation since versions 5",
         [](TestClient& c) { wl_surface_attach(new_surface(c), shm_buffer(c, 1, 1), 1, 0); }},
        {"wl_surface", 0, "Scale must be positive",
         [](TestClient& c) { wl_surface_set_buffer_scale(new_surface(c), 0); }},
        {"xdg_wm_base", 4, "wrong configure serial: 12345",
         [](TestClient& c) {
             // Static because the lambda captures nothing and the window must still exist after
             // provoke returns, while the roundtrip runs; assigning a fresh Window clears whatever
             // the previous call left in it.
             static Window window;
             window = Window{};
             open_window(c, window);
             // 12345 is a serial the server did not send, so acking it is the error.
             xdg_surface_ack_configure(window.xdg, 12345);
         }},
        {"xdg_surface", 1, "xdg_surface must have a role.",
         [](TestClient& c) {
             auto* wm_base = c.bind<xdg_wm_base>(xdg_wm_base_interface, 6);
             // The xdg_surface never gets a toplevel or popup, so setting its geometry is refused
             // with the xdg_surface's own error code.
             xdg_surface_set_window_geometry(c.adopt(xdg_wm_base_get_xdg_surface(wm_base, new_surface(c))), 0, 0, 10, 10);
         }},
        {"xdg_wm_base", 0, "xdg_surface must have a role of xdg_toplevel or xdg_popup.",
         [](TestClient& c) {
             // The surface became a subsurface after its xdg_surface was made.
             auto* wm_base = c.bind<xdg_wm_base>(xdg_wm_base_interface, 6);
             wl_surface* surface = new_surface(c);
             xdg_surface* xdg = c.adopt(xdg_wm_base_get_xdg_surface(wm_base, surface));
             auto* subcompositor = c.bind<wl_subcompositor>(wl_subcompositor_interface, 1);
             c.adopt(wl_subcompositor_get_subsurface(subcompositor, surface, new_surface(c)));
             // The request on the xdg_surface trips the check, but here the error is raised on
             // xdg_wm_base rather than on the xdg_surface as in the roleless case above.
             xdg_surface_set_window_geometry(xdg, 0, 0, 10, 10);
         }},
        {"xdg_wm_base", 0, "Surface already has a role.",
         [](TestClient& c) {
             auto* wm_base = c.bind<xdg_wm_base>(xdg_wm_base_interface, 6);
             xdg_surface* xdg = c.adopt(xdg_wm_base_get_xdg_surface(wm_base, new_surface(c)));
             c.adopt(xdg_surface_get_toplevel(xdg));
             // The second get_toplevel on the same xdg_surface asks for a role the surface already
             // holds.
             c.adopt(xdg_surface_get_toplevel(xdg));
         }},
        {"xdg_wm_base", 0, "xdg_surface was destroyed before its role object",
         [](TestClient& c) {
             auto* wm_base = c.bind<xdg_wm_base>(xdg_wm_base_interface, 6);
             // Not adopted, because the lambda destroys it by hand below while its toplevel is
             // still alive.
             xdg_surface* xdg = xdg_wm_base_get_xdg_surface(wm_base, new_surface(c));
             c.adopt(xdg_surface_get_toplevel(xdg));
             xdg_surface_destroy(xdg);
         }},
        {"xdg_surface", 3, "before the first configure was acknowledged",
         [](TestClient& c) {
             auto* wm_base = c.bind<xdg_wm_base>(xdg_wm_base_interface, 6);
             wl_surface* surface = new_surface(c);
             c.adopt(xdg_surface_get_toplevel(c.adopt(xdg_wm_base_get_xdg_surface(wm_base, surface))));
             // The buffer is attached and committed before any configure is acked, and nothing in
             // this lambda acks one.
             wl_surface_attach(surface, shm_buffer(c, 1, 1), 0, 0);
             wl_surface_commit(surface);
         }},
        {"xdg_toplevel", 1, "invalid parent toplevel",
         [](TestClient& c) {
             static Window parent, child;
             parent = Window{};
             child = Window{};
             open_window(c, parent);
             open_window(c, child);
             xdg_toplevel_set_parent(child.toplevel, parent.toplevel);
             // The second call would make each toplevel the other's parent.
             xdg_toplevel_set_parent(parent.toplevel, child.toplevel);
         }},
        {"zxdg_toplevel_decoration_v1", 1, "toplevel decoration is already constructed",
         [](TestClient& c) {
             static Window window;
             window = Window{};
             open_window(c, window);
             auto* manager = c.bind<zxdg_decoration_manager_v1>(zxdg_decoration_manager_v1_interface, 1);
             c.adopt(zxdg_decoration_manager_v1_get_toplevel_decoration(manager, window.toplevel));
             // Two decoration objects for one toplevel; the second request is the error.
             c.adopt(zxdg_decoration_manager_v1_get_toplevel_decoration(manager, window.toplevel));
         }},
        {"velmora_toplevel_anchor_v1", 0, "the toplevel already has an anchor object",
         [](TestClient& c) {
             static Window window;
             window = Window{};
             open_window(c, window);
             auto* manager = c.bind<velmora_anchor_manager_v1>(velmora_anchor_manager_v1_interface, 1);
             c.adopt(velmora_anchor_manager_v1_get_toplevel_anchor(manager, window.toplevel));
             // As with decorations, a second anchor object for the same toplevel is the error.
             c.adopt(velmora_anchor_manager_v1_get_toplevel_anchor(manager, window.toplevel));
         }},
    };
    // A client that provokes nothing and lives across all cases; its window is set up and
    // confirmed by a roundtrip before the first error.
    TestClient bystander(tasks, server.display());
    Window kept;
    open_window(bystander, kept);
    kept.ack_and_commit();
    ASSERT_TRUE(bystander.roundtrip());
    for (const Case& c : cases) {
        // A fresh client per case, since the error ends its connection and the next case needs a
        // live one.
        TestClient client(tasks, server.display());
        c.provoke(client);
        // A failed roundtrip shows the server cut this client off.
        EXPECT_FALSE(client.roundtrip()) << c.text;
        // Interface and code must match exactly as a pair, e.g. xdg_surface and 3 for the commit
        // before the first acknowledged configure.
        EXPECT_EQ(client.protocol_error(), std::pair(std::string(c.interface), c.code)) << c.text;
        // Only a substring is checked, so the message may carry more text around the expected
        // words.
        EXPECT_THAT(last_client_error(), HasSubstr(c.text));
        // The other client's window lives on and keeps being answered.
        handler.clear();
        // A new 4x4 buffer and a commit on the bystander's window; because handler was cleared
        // just before, exactly one commit must then be recorded.
        wl_surface_attach(kept.surface, shm_buffer(bystander, 4, 4), 0, 0);
        wl_surface_commit(kept.surface);
        ASSERT_TRUE(bystander.roundtrip()) << c.text;
        EXPECT_EQ(handler.commits().size(), 1u) << c.text;
    }
}

// Binding wl_compositor at version 4 makes the nonzero offset that the first case refuses
// acceptable: x 1 and y 2 arrive as the commit's offset (1, 2).
TEST_F(ShellTest, AnAttachOffsetBelowVersion5BecomesThePendingOffset) {
    TestClient client(tasks, server.display());
    auto* compositor = client.bind<wl_compositor>(wl_compositor_interface, 4);
    wl_surface* surface = client.adopt(wl_compositor_create_surface(compositor));
    wl_surface_attach(surface, shm_buffer(client, 1, 1), 1, 2);
    wl_surface_commit(surface);
    ASSERT_TRUE(client.roundtrip());
    ASSERT_EQ(handler.commits().size(), 1u);
    EXPECT_EQ(handler.commits()[0].offset, (Point{1, 2}));
}

}  // namespace
}  // namespace velmora::wayland

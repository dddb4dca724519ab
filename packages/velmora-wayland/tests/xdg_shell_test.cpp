/*
 * Drives the server's xdg-shell and related globals from a TestClient and checks two sides: what
 * the client receives, recorded in Window and listener vectors, and what the recording handler
 * logs as calls and commits. Server-side objects are found through server_toplevel, server_surface
 * and live_popups, and their methods are called inside tasks.run, which hands back the lambda's
 * value. Each test makes its requests, then a roundtrip so the server has handled them and its
 * events have arrived, and only then checks. A roundtrip that returns false means the connection
 * ended with a protocol error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server-decoration-client-protocol.h"
#include "shell_fixture.hpp"
#include "velmora/testing/eventually.hpp"
#include "xdg-foreign-unstable-v2-client-protocol.h"

namespace velmora::wayland {
namespace {

using ::testing::ElementsAre;
using testing::new_surface;
using testing::open_window;
using testing::ShellTest;
using testing::shm_buffer;
using testing::TestClient;
using testing::Window;

// Every test starts with one client that has bound wl_seat at version 1, for the requests that
// name a seat.
class XdgShell : public ShellTest {
protected:
    // The client-side object id, which the handler's logged lines use to name a surface.
    uint32_t id(wl_surface* surface) { return wl_proxy_get_id(reinterpret_cast<wl_proxy*>(surface)); }

    TestClient client{tasks, server.display()};
    wl_seat* seat = client.bind<wl_seat>(::wl_seat_interface, 1);
};

TEST_F(XdgShell, TheInitialConfigureAnswersTheFirstCommitWithCapabilitiesFirst) {
    Window window;
    open_window(client, window);
    EXPECT_THAT(handler.calls(), ElementsAre("new_toplevel " + std::to_string(id(window.surface)),
                                             "committed " + std::to_string(id(window.surface))));
    // wm_capabilities arrives before the first toplevel_configure, and the initial size is 0 by 0.
    EXPECT_THAT(window.events, ElementsAre("wm_capabilities", "toplevel_configure 0 0", "configure"));
    EXPECT_THAT(window.capabilities, ElementsAre(3, 2, 4, 1));
}

TEST_F(XdgShell, AnAcknowledgedConfigureBecomesCurrentAtTheNextCommit) {
    Window window;
    open_window(client, window);
    Toplevel* toplevel = server_toplevel(client, window.toplevel);
    // Sets a new pending width and sends a configure on the server side, returning the serial that
    // send_configure gives back.
    auto configure = [&](int32_t width) {
        return tasks.run([&] {
            toplevel->pending().size = {width, 50};
            return toplevel->send_configure();
        });
    };
    configure(100);
    uint32_t second = configure(200);
    configure(300);
    ASSERT_TRUE(client.roundtrip());
    // Four serials: the initial configure from open_window, then the three above, so the 200-wide
    // one sits at index 2.
    ASSERT_EQ(window.serials.size(), 4u);
    ASSERT_EQ(window.serials[2], second);

    // Acking alone changes nothing current; the check right after shows the size and serial still
    // empty.
    xdg_surface_ack_configure(window.xdg, second);
    ASSERT_TRUE(client.roundtrip());
    auto current = [&] {
        return tasks.run([&] { return std::pair(toplevel->current().size, toplevel->current_serial()); });
    };
    EXPECT_EQ(current(), std::pair(Size{}, std::optional<uint32_t>{}));
    wl_surface_attach(window.surface, shm_buffer(client, 200, 50), 0, 0);
    wl_surface_commit(window.surface);
    ASSERT_TRUE(client.roundtrip());
    // The commit after the ack applies the 200 by 50 size and records the acked serial.
    EXPECT_EQ(current(), std::pair(Size{200, 50}, std::optional<uint32_t>(second)));
    // The newest configure is still pending; the older ones were dropped by the ack.
    EXPECT_EQ(tasks.run([&] { return toplevel->last_configured().size; }), (Size{300, 50}));
    // serials[1] is the 100-wide configure, older than the acked one, so acking it ends the
    // connection.
    xdg_surface_ack_configure(window.xdg, window.serials[1]);
    EXPECT_FALSE(client.roundtrip());
}

TEST_F(XdgShell, StatesAreSentAsFarAsTheClientsVersionKnowsThem) {
    struct Case {
        uint32_t version;
        std::vector<uint32_t> states;
        bool capabilities;
    };
    // The same three states are set for every version; newer client versions receive more of them,
    // and wm_capabilities arrives only from version 5.
    const Case cases[] = {
        {1, {4}, false},
        {2, {4, 5}, false},
        {5, {4, 5}, true},
        {6, {4, 5, 9}, true},
    };
    for (const Case& c : cases) {
        Window window;
        // Each case opens another window on the same client, bound at the case's version.
        open_window(client, window, c.version);
        Toplevel* toplevel = server_toplevel(client, window.toplevel);
        tasks.run([&] {
            toplevel->pending().set(WindowState::activated, true);
            toplevel->pending().set(WindowState::tiled_left, true);
            toplevel->pending().set(WindowState::suspended, true);
            return toplevel->send_configure();
        });
        ASSERT_TRUE(client.roundtrip());
        // back() is the state list of the newest configure, the one sent just above.
        EXPECT_EQ(window.states.back(), c.states) << "version " << c.version;
        EXPECT_EQ(window.capabilities.empty(), !c.capabilities) << "version " << c.version;
    }
}

TEST_F(XdgShell, APendingConfigureIsSentOnlyWhenItChangesSomething) {
    Window window;
    open_window(client, window);
    Toplevel* toplevel = server_toplevel(client, window.toplevel);
    auto send_pending = [&](Size size) {
        return tasks.run([&] {
            toplevel->pending().size = size;
            return toplevel->send_pending_configure().has_value();
        });
    };
    // 0 by 0 matches the initial configure already sent, so nothing goes out.
    EXPECT_FALSE(send_pending({0, 0}));
    EXPECT_TRUE(send_pending({640, 480}));
    // Repeating 640 by 480 changes nothing since the previous send.
    EXPECT_FALSE(send_pending({640, 480}));
}

TEST_F(XdgShell, ToplevelRequestsReachTheCompositorTitlesOnlyWhenChanged) {
    Window parent, window;
    open_window(client, parent);
    open_window(client, window);
    handler.clear();
    // Title and parent requests repeated with the same value show up once in the handler's calls.
    xdg_toplevel_set_title(window.toplevel, "a");
    xdg_toplevel_set_title(window.toplevel, "a");
    xdg_toplevel_set_title(window.toplevel, "b");
    xdg_toplevel_set_app_id(window.toplevel, "org.example");
    xdg_toplevel_set_parent(window.toplevel, parent.toplevel);
    xdg_toplevel_set_parent(window.toplevel, parent.toplevel);
    xdg_toplevel_set_parent(window.toplevel, nullptr);
    xdg_toplevel_set_maximized(window.toplevel);
    xdg_toplevel_unset_maximized(window.toplevel);
    xdg_toplevel_set_fullscreen(window.toplevel, nullptr);
    xdg_toplevel_unset_fullscreen(window.toplevel);
    xdg_toplevel_set_minimized(window.toplevel);
    xdg_toplevel_resize(window.toplevel, seat, 7, XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM_RIGHT);
    // min_size is not logged as a call; it shows up in the state of the next commit, after the ack
    // and commit below.
    xdg_toplevel_set_min_size(window.toplevel, 10, 20);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(handler.calls(), ElementsAre("title a", "title b", "app_id org.example",
                                             "parent " + std::to_string(id(parent.surface)), "parent none", "maximize",
                                             "unmaximize", "fullscreen", "unfullscreen", "minimize", "resize 10"));
    window.ack_and_commit();
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(handler.commits().back().min_size, (Size{10, 20}));

    // 3 is not accepted as an edge, and this request ends the connection.
    xdg_toplevel_resize(window.toplevel, seat, 7, 3);
    EXPECT_FALSE(client.roundtrip());
    EXPECT_EQ(client.protocol_error(), std::pair(std::string("xdg_toplevel"), 0u));
}

TEST_F(XdgShell, AnUnmappedToplevelStartsOverWithAnInitialConfigure) {
    Window window;
    open_window(client, window);
    window.ack_and_commit(shm_buffer(client, 10, 10));
    ASSERT_TRUE(client.roundtrip());
    Toplevel* toplevel = server_toplevel(client, window.toplevel);
    // Committing with no buffer unmaps the toplevel.
    wl_surface_attach(window.surface, nullptr, 0, 0);
    wl_surface_commit(window.surface);
    ASSERT_TRUE(client.roundtrip());
    // The recording handler configured it again at that very commit.
    EXPECT_EQ(window.serials.size(), 2u);
    // Unmapping resets the current serial, so the new initial configure has to be acked before the
    // window maps again.
    EXPECT_TRUE(tasks.run([&] { return toplevel->current_serial() == std::nullopt; }));
    window.ack_and_commit(shm_buffer(client, 10, 10));
    EXPECT_TRUE(client.roundtrip());
}

TEST_F(XdgShell, DestroyingASurfaceEndsItsToplevelFirst) {
    Window window;
    open_window(client, window);
    handler.clear();
    std::string surface = std::to_string(id(window.surface));
    // The surface goes while its xdg_surface and toplevel still exist.
    wl_surface_destroy(client.forget(window.surface));
    ASSERT_TRUE(client.roundtrip());
    // Destroying the xdg objects afterwards adds no call, as the exact two-entry list below shows.
    xdg_toplevel_destroy(client.forget(window.toplevel));
    xdg_surface_destroy(client.forget(window.xdg));
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(handler.calls(), ElementsAre("toplevel_destroyed " + surface, "surface_destroyed " + surface));
}

TEST_F(XdgShell, AClientThatGoesEndsItsWindowsOnce) {
    {
        // Leaving this scope destroys the client and drops its connection while the window is
        // still open.
        TestClient leaving(tasks, server.display());
        Window window;
        open_window(leaving, window);
        handler.clear();
    }
    // The server notices the hang-up on its own time.
    auto ended = [&] {
        auto calls = handler.calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& call) { return call.starts_with("toplevel_destroyed"); });
    };
    // Polls until the hang-up has been handled, then checks that it produced exactly one
    // toplevel_destroyed.
    velmora::testing::eventually([&] { return ended() != 0; });
    EXPECT_EQ(ended(), 1);
    // The display's list of live toplevels is empty afterwards.
    EXPECT_TRUE(tasks.run([&] { return live_toplevels(server.display()).empty(); }));
}

struct PopupEvents {
    std::vector<std::string> events;
};

// Logs each popup event as one text line, so their order can be checked.
const xdg_popup_listener popup_listener = {
    .configure =
        [](void* data, xdg_popup*, int32_t x, int32_t y, int32_t width, int32_t height) {
            static_cast<PopupEvents*>(data)->events.push_back(testing::line("configure", x, y, width, height));
        },
    .popup_done = [](void* data, xdg_popup*) { static_cast<PopupEvents*>(data)->events.push_back("popup_done"); },
    .repositioned =
        [](void* data, xdg_popup*, uint32_t token) {
            static_cast<PopupEvents*>(data)->events.push_back(testing::line("repositioned", token));
        },
};

TEST_F(XdgShell, PopupsArePlacedByTheirPositionerRepositionedAndDismissed) {
    Window parent;
    open_window(client, parent);
    xdg_positioner* positioner = client.adopt(xdg_wm_base_create_positioner(parent.wm_base));
    xdg_positioner_set_size(positioner, 30, 40);
    // The anchor point is the bottom-right corner of the 20 by 20 rect at 10,10, which is 30,30;
    // bottom-right gravity puts the 30 by 40 popup's top-left corner there, giving configure 30 30
    // 30 40.
    xdg_positioner_set_anchor_rect(positioner, 10, 10, 20, 20);
    xdg_positioner_set_anchor(positioner, XDG_POSITIONER_ANCHOR_BOTTOM_RIGHT);
    xdg_positioner_set_gravity(positioner, XDG_POSITIONER_GRAVITY_BOTTOM_RIGHT);
    wl_surface* surface = new_surface(client);
    xdg_surface* xdg = client.adopt(xdg_wm_base_get_xdg_surface(parent.wm_base, surface));
    xdg_popup* popup = xdg_surface_get_popup(xdg, parent.xdg, positioner);
    PopupEvents events;
    xdg_popup_add_listener(popup, &popup_listener, &events);
    xdg_popup_grab(popup, seat, 5);
    ASSERT_TRUE(client.roundtrip());
    // The offset shifts the same placement by 1,2, so after repositioned with token 77 comes
    // configure 31 32 30 40.
    xdg_positioner_set_offset(positioner, 1, 2);
    xdg_popup_reposition(popup, positioner, 77);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(events.events, ElementsAre("configure 30 30 30 40", "repositioned 77", "configure 31 32 30 40"));
    EXPECT_THAT(handler.calls(), ::testing::IsSupersetOf({"new_popup " + std::to_string(id(surface)),
                                                          std::string("grab 5"), std::string("reposition 77")}));

    Surface* server_parent = server_surface(client, parent.surface);
    // The only popup this test created is at index 0.
    Popup* server_popup = tasks.run([&] { return live_popups(server.display()).at(0); });
    EXPECT_EQ(tasks.run([&] { return server_popup->parent(); }), server_parent);
    tasks.run([&] {
        server_popup->send_popup_done();
        return 0;
    });
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(events.events.back(), "popup_done");
    // A second configure needs a reactive positioner or a reposition.
    EXPECT_FALSE(tasks.run([&] { return server_popup->send_configure().ok(); }));
    xdg_popup_destroy(popup);
    ASSERT_TRUE(client.roundtrip());
    // The handler names the destroyed popup by its own surface's id.
    EXPECT_EQ(handler.calls().back(), "popup_destroyed " + std::to_string(id(surface)));
}

// Decoration events go into the Window's own list, so their order against the configure events can
// be checked.
const zxdg_toplevel_decoration_v1_listener decoration_listener = {
    .configure = [](void* data, zxdg_toplevel_decoration_v1*,
                    uint32_t mode) { static_cast<Window*>(data)->events.push_back(testing::line("decoration", mode)); },
};

TEST_F(XdgShell, DecorationRequestsReachTheCompositorAndItsModeGoesOutWithTheConfigure) {
    Window window;
    open_window(client, window);
    auto* manager = client.bind<zxdg_decoration_manager_v1>(zxdg_decoration_manager_v1_interface, 1);
    auto* decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(manager, window.toplevel);
    zxdg_toplevel_decoration_v1_add_listener(decoration, &decoration_listener, &window);
    zxdg_toplevel_decoration_v1_set_mode(decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
    // Mode 9 is out of range, yet the round trip below still succeeds and the handler logs no call
    // for it.
    zxdg_toplevel_decoration_v1_set_mode(decoration, 9);
    zxdg_toplevel_decoration_v1_unset_mode(decoration);
    Toplevel* toplevel = server_toplevel(client, window.toplevel);
    tasks.run([&] {
        // The server-side mode goes out between the toplevel_configure and the configure that
        // closes the sequence.
        toplevel->pending().decoration_mode = DecorationMode::server_side;
        return toplevel->send_pending_configure();
    });
    ASSERT_TRUE(client.roundtrip());
    auto calls = handler.calls();
    EXPECT_THAT(std::vector(calls.end() - 3, calls.end()),
                ElementsAre("decoration_created", "decoration_mode 1", "decoration_mode unset"));
    EXPECT_THAT(std::vector(window.events.end() - 3, window.events.end()),
                ElementsAre("toplevel_configure 0 0", "decoration 2", "configure"));

    // Gone with its decoration object, the toplevel may have a new one.
    zxdg_toplevel_decoration_v1_destroy(decoration);
    // A new decoration for the same toplevel is accepted once the first decoration object is
    // destroyed.
    client.adopt(zxdg_decoration_manager_v1_get_toplevel_decoration(manager, window.toplevel));
    EXPECT_TRUE(client.roundtrip());
}

TEST_F(XdgShell, TheKdeDecorationAlwaysAnswersServerSide) {
    wl_surface* surface = new_surface(client);
    auto* manager =
        client.bind<org_kde_kwin_server_decoration_manager>(org_kde_kwin_server_decoration_manager_interface, 1);
    auto* decoration = client.adopt(org_kde_kwin_server_decoration_manager_create(manager, surface));
    static const org_kde_kwin_server_decoration_listener listener = {
        .mode = [](void* data, org_kde_kwin_server_decoration*,
                   uint32_t mode) { static_cast<std::vector<uint32_t>*>(data)->push_back(mode); },
    };
    std::vector<uint32_t> modes;
    org_kde_kwin_server_decoration_add_listener(decoration, &listener, &modes);
    // The client asks for client mode, and the answer is server mode all the same.
    org_kde_kwin_server_decoration_request_mode(decoration, ORG_KDE_KWIN_SERVER_DECORATION_MODE_CLIENT);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(modes, ElementsAre(ORG_KDE_KWIN_SERVER_DECORATION_MODE_SERVER));
    EXPECT_EQ(handler.calls().back(), "kde_mode 1");
}

TEST_F(XdgShell, TheAnchorIsDoubleBufferedAndStaysUntilChanged) {
    Window window;
    open_window(client, window);
    window.ack_and_commit();
    auto* manager = client.bind<velmora_anchor_manager_v1>(velmora_anchor_manager_v1_interface, 1);
    auto* anchor = velmora_anchor_manager_v1_get_toplevel_anchor(manager, window.toplevel);
    // The anchor waits for the next commit; this round trip only delivers the request.
    velmora_toplevel_anchor_v1_set_anchor(anchor, "a\xff");
    ASSERT_TRUE(client.roundtrip());
    handler.clear();
    // Two commits with no new anchor request both carry the same anchor, so it stays until
    // changed.
    wl_surface_commit(window.surface);
    wl_surface_commit(window.surface);
    // A null anchor clears it at the next commit.
    velmora_toplevel_anchor_v1_set_anchor(anchor, nullptr);
    wl_surface_commit(window.surface);
    velmora_toplevel_anchor_v1_set_anchor(anchor, "b");
    wl_surface_commit(window.surface);
    // Destroying the anchor object clears the anchor at the following commit.
    velmora_toplevel_anchor_v1_destroy(anchor);
    wl_surface_commit(window.surface);
    ASSERT_TRUE(client.roundtrip());
    std::vector<std::optional<std::string>> anchors;
    for (const auto& commit : handler.commits()) anchors.push_back(commit.anchor);
    // The first anchor is recorded in a converted form, not as the bytes that were sent.
    EXPECT_THAT(anchors, ElementsAre("a\xef\xbf\xbd", "a\xef\xbf\xbd", std::nullopt, "b", std::nullopt));
    // A new anchor object is accepted once the old one is gone.
    client.adopt(velmora_anchor_manager_v1_get_toplevel_anchor(manager, window.toplevel));
    EXPECT_TRUE(client.roundtrip());
}

TEST_F(XdgShell, ExportsCarryTheCompositorsHandleUntilTheirObjectGoes) {
    Window window;
    open_window(client, window);
    auto* exporter = client.bind<zxdg_exporter_v2>(zxdg_exporter_v2_interface, 1);
    zxdg_exported_v2* exported = zxdg_exporter_v2_export_toplevel(exporter, window.surface);
    static const zxdg_exported_v2_listener listener = {
        .handle = [](void* data, zxdg_exported_v2*, const char* handle) { *static_cast<std::string*>(data) = handle; },
    };
    std::string handle;
    zxdg_exported_v2_add_listener(exported, &listener, &handle);
    ASSERT_TRUE(client.roundtrip());
    // The handle is the prefix followed by the exported surface's id.
    std::string expected = "handle-" + std::to_string(id(window.surface));
    EXPECT_EQ(handle, expected);
    zxdg_exported_v2_destroy(exported);
    ASSERT_TRUE(client.roundtrip());
    // Destroying the exported object logs unexported with the same handle.
    EXPECT_EQ(handler.calls().back(), "unexported " + expected);
}

}  // namespace
}  // namespace velmora::wayland

/*
 * Checks the server's wp_viewport handling from the client side. A table of request sequences runs
 * each case on a fresh connection and names the protocol error it must end in, or none. A second
 * test shows that source and destination reach the handler only with a surface commit, and that
 * they are cleared once the viewport object is destroyed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "shell_fixture.hpp"

namespace velmora::wayland {
namespace {

using testing::new_surface;
using testing::ShellTest;
using testing::shm_buffer;
using testing::TestClient;

// What a case's requests work on: the case's client, its viewporter, a surface and that surface's
// viewport.
struct Viewed {
    TestClient& client;
    wp_viewporter* viewporter;
    wl_surface* surface;
    wp_viewport* viewport;
};

wl_fixed_t fixed(double value) { return wl_fixed_from_double(value); }

// Sends set_source with each double turned into wl_fixed_t.
void source(wp_viewport* viewport, double x, double y, double width, double height) {
    wp_viewport_set_source(viewport, fixed(x), fixed(y), fixed(width), fixed(height));
}

TEST_F(ShellTest, ViewportRulesRefuseBadSourcesAndDestinations) {
    using Error = std::optional<std::pair<std::string, uint32_t>>;
    // An empty optional, meaning the round trip must succeed.
    const Error fine;
    // Pairs the interface name with the error code that client.protocol_error is expected to
    // report.
    auto viewport_error = [](uint32_t code) { return Error(std::pair(std::string("wp_viewport"), code)); };
    struct Case {
        const char* what;
        std::function<void(Viewed&)> requests;
        Error error;
    };
    const Case cases[] = {
        {"a negative origin", [](Viewed& v) { source(v.viewport, -1, 0, 4, 4); }, viewport_error(0)},
        {"an empty source", [](Viewed& v) { source(v.viewport, 0, 0, 0, 4); }, viewport_error(0)},
        {"all -1 unsets the source", [](Viewed& v) { source(v.viewport, -1, -1, -1, -1); }, fine},
        {"an empty destination", [](Viewed& v) { wp_viewport_set_destination(v.viewport, 0, 5); }, viewport_error(0)},
        {"-1 x -1 unsets the destination", [](Viewed& v) { wp_viewport_set_destination(v.viewport, -1, -1); }, fine},
        {"a fractional source without a destination",
         [](Viewed& v) {
             // A 2.5-wide source with no destination leaves no whole size for the surface, and the
             // case expects the refusal at commit rather than at set_source.
             source(v.viewport, 0, 0, 2.5, 2);
             wl_surface_commit(v.surface);
         },
         viewport_error(1)},
        {"a fractional source scaled to a destination",
         [](Viewed& v) {
             // With a 5 by 4 destination the surface size comes from the destination, so the
             // fractional source passes.
             source(v.viewport, 0, 0, 2.5, 2);
             wp_viewport_set_destination(v.viewport, 5, 4);
             wl_surface_commit(v.surface);
         },
         fine},
        {"a source past a scaled buffer",
         [](Viewed& v) {
             // A 10 by 10 buffer at scale 2 is 5 by 5 in surface units, so a 6-wide source runs
             // past it by one.
             wl_surface_attach(v.surface, shm_buffer(v.client, 10, 10), 0, 0);
             wl_surface_set_buffer_scale(v.surface, 2);
             source(v.viewport, 0, 0, 6, 5);
             wl_surface_commit(v.surface);
         },
         viewport_error(2)},
        {"a source inside a turned buffer",
         [](Viewed& v) {
             // Turned by 90 degrees, the 10 by 20 buffer is 20 wide and 10 high, so a 20 by 10
             // source fits exactly.
             wl_surface_attach(v.surface, shm_buffer(v.client, 10, 20), 0, 0);
             wl_surface_set_buffer_transform(v.surface, WL_OUTPUT_TRANSFORM_90);
             source(v.viewport, 0, 0, 20, 10);
             wl_surface_commit(v.surface);
         },
         fine},
        {"a source past no buffer at all",
         [](Viewed& v) {
             // With no buffer attached there is no size to check against, so even 500 by 500 is
             // accepted.
             source(v.viewport, 0, 0, 500, 500);
             wl_surface_commit(v.surface);
         },
         fine},
        {"a request after the surface went",
         [](Viewed& v) {
             // The viewport outlives its surface here, and the request that follows is the one the
             // case expects to fail.
             wl_surface_destroy(v.client.forget(v.surface));
             wp_viewport_set_destination(v.viewport, 4, 4);
         },
         viewport_error(3)},
        {"a second viewport", [](Viewed& v) { v.client.adopt(wp_viewporter_get_viewport(v.viewporter, v.surface)); },
         Error(std::pair(std::string("wp_viewporter"), 0u))},
    };
    // A new client per case, since an expected error ends that connection.
    for (const Case& c : cases) {
        TestClient client(tasks, server.display());
        auto* viewporter = client.bind<wp_viewporter>(wp_viewporter_interface, 1);
        wl_surface* surface = new_surface(client);
        Viewed viewed{client, viewporter, surface, client.adopt(wp_viewporter_get_viewport(viewporter, surface))};
        c.requests(viewed);
        // roundtrip reports false exactly when the case expects an error.
        EXPECT_EQ(client.roundtrip(), !c.error) << c.what;
        if (c.error) {
            EXPECT_EQ(client.protocol_error(), *c.error) << c.what;
        }
    }
}

TEST_F(ShellTest, ViewportStateIsAppliedWithTheCommitAndGoesWithTheViewport) {
    TestClient client(tasks, server.display());
    auto* viewporter = client.bind<wp_viewporter>(wp_viewporter_interface, 1);
    wl_surface* surface = new_surface(client);
    wp_viewport* viewport = wp_viewporter_get_viewport(viewporter, surface);
    source(viewport, 1, 2, 3.5, 4);
    wp_viewport_set_destination(viewport, 30, 40);
    // The round trip shows the requests reached the server, yet no commit has been recorded.
    ASSERT_TRUE(client.roundtrip());
    EXPECT_TRUE(handler.commits().empty());
    wl_surface_commit(surface);
    // Destroying the viewport before the second commit clears both values in what that commit
    // applies.
    wp_viewport_destroy(viewport);
    wl_surface_commit(surface);
    ASSERT_TRUE(client.roundtrip());
    auto commits = handler.commits();
    ASSERT_EQ(commits.size(), 2u);
    // The fractional 3.5 width is kept as sent.
    EXPECT_EQ(commits[0].source, (RectF{1, 2, 3.5, 4}));
    EXPECT_EQ(commits[0].destination, (Size{30, 40}));
    EXPECT_EQ(commits[1].source, std::nullopt);
    EXPECT_EQ(commits[1].destination, std::nullopt);
    // The surface may have a new viewport once the old one is gone.
    client.adopt(wp_viewporter_get_viewport(viewporter, surface));
    EXPECT_TRUE(client.roundtrip());
}

}  // namespace
}  // namespace velmora::wayland

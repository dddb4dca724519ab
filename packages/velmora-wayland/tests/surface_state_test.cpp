/*
 * Checks how the server applies surface commits, as seen through the ShellTest handler's list of
 * commit snapshots. A table test shows that each kind of double-buffered state stays invisible
 * until commit. Later tests cover state that lasts across commits or is handed out once, frame
 * callbacks, buffer release and destruction, presentation feedback, and single-pixel buffers. A
 * Subsurfaces fixture then covers the rules for synchronized and desynchronized children. Requests
 * go through TestClient, and server objects are read on the loop thread through `tasks.run`.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "shell_fixture.hpp"

namespace velmora::wayland {
namespace {

using testing::new_surface;
using testing::ShellTest;
using testing::shm_buffer;
using testing::Snapshot;
using testing::TestClient;

TEST_F(ShellTest, DoubleBufferedStateTakesEffectOnlyAtCommitAndStays) {
    struct Case {
        const char* what;
        std::function<void(TestClient&, wl_surface*)> request;
        std::function<bool(const Snapshot&)> applied;
    };
    // Transform 3 is accepted, while 8 lies outside the eight output transforms and must leave the
    // default 0. Damage is counted per rectangle: one in surface coordinates and two in buffer
    // coordinates.
    const Case cases[] = {
        {"attach", [](TestClient& c, wl_surface* s) { wl_surface_attach(s, shm_buffer(c, 4, 2), 0, 0); },
         [](const Snapshot& s) { return s.buffer == "4x2"; }},
        {"scale", [](TestClient&, wl_surface* s) { wl_surface_set_buffer_scale(s, 2); },
         [](const Snapshot& s) { return s.scale == 2; }},
        {"transform", [](TestClient&, wl_surface* s) { wl_surface_set_buffer_transform(s, 3); },
         [](const Snapshot& s) { return s.transform == 3; }},
        {"an unknown transform is ignored", [](TestClient&, wl_surface* s) { wl_surface_set_buffer_transform(s, 8); },
         [](const Snapshot& s) { return s.transform == 0; }},
        {"damage in both spaces",
         [](TestClient&, wl_surface* s) {
             wl_surface_damage(s, 0, 0, 5, 5);
             wl_surface_damage_buffer(s, 1, 1, 2, 2);
             wl_surface_damage_buffer(s, 3, 3, 2, 2);
         },
         [](const Snapshot& s) { return s.damage == 1 && s.buffer_damage == 2; }},
        {"offset", [](TestClient&, wl_surface* s) { wl_surface_offset(s, 3, -4); },
         [](const Snapshot& s) {
             return s.offset == Point{3, -4};
         }},
        {"opaque region",
         [](TestClient& c, wl_surface* s) {
             // This case binds compositor version 5 itself. The region is destroyed right after it
             // is set, yet the commit must still report an opaque region.
             auto* compositor = c.bind<wl_compositor>(wl_compositor_interface, 5);
             wl_region* region = wl_compositor_create_region(compositor);
             wl_region_add(region, 0, 0, 10, 10);
             wl_surface_set_opaque_region(s, region);
             wl_region_destroy(region);
         },
         [](const Snapshot& s) { return s.opaque_region; }},
        {"frame callback", [](TestClient& c, wl_surface* s) { c.adopt(wl_surface_frame(s)); },
         [](const Snapshot& s) { return s.frame_callbacks == 1; }},
    };
    TestClient client(tasks, server.display());
    for (const Case& c : cases) {
        wl_surface* surface = new_surface(client);
        c.request(client, surface);
        // The request has reached the server by now, so an empty commit list shows it was held
        // back.
        ASSERT_TRUE(client.roundtrip()) << c.what;
        EXPECT_TRUE(handler.commits().empty()) << c.what;
        wl_surface_commit(surface);
        ASSERT_TRUE(client.roundtrip()) << c.what;
        auto commits = handler.commits();
        ASSERT_EQ(commits.size(), 1u) << c.what;
        EXPECT_TRUE(c.applied(commits[0])) << c.what;
        // Each case destroys its surface and clears the handler, so the next case again expects
        // exactly one commit.
        wl_surface_destroy(client.forget(surface));
        handler.clear();
    }
}

TEST_F(ShellTest, LastingStateOutlivesItsCommitWhileOneShotStateIsHandedOnce) {
    TestClient client(tasks, server.display());
    wl_surface* surface = new_surface(client);
    wl_surface_attach(surface, shm_buffer(client, 8, 8), 0, 0);
    wl_surface_set_buffer_scale(surface, 2);
    wl_surface_damage(surface, 0, 0, 1, 1);
    wl_surface_commit(surface);
    // The second commit carries no new request, so its snapshot shows only what lasts from the
    // first.
    wl_surface_commit(surface);
    ASSERT_TRUE(client.roundtrip());
    auto commits = handler.commits();
    ASSERT_EQ(commits.size(), 2u);
    // Scale lasts and is still 2, while the buffer and damage were handed out once and read "none"
    // and 0.
    EXPECT_EQ(commits[1].scale, 2);
    EXPECT_EQ(commits[1].buffer, "none");
    EXPECT_EQ(commits[1].damage, 0u);
    // The surface still shows the buffer the handler took out.
    Surface* server_side = server_surface(client, surface);
    EXPECT_TRUE(tasks.run([&] { return server_side->buffer() != nullptr; }));
}

TEST_F(ShellTest, FrameCallbacksAreAnsweredOnlyAfterTheirCommit) {
    TestClient client(tasks, server.display());
    wl_surface* surface = new_surface(client);
    int done = 0;
    wl_callback_add_listener(wl_surface_frame(surface), &testing::counting_callback, &done);
    ASSERT_TRUE(client.roundtrip());
    // A roundtrip without a commit must leave the frame callback unanswered.
    EXPECT_EQ(done, 0);
    wl_surface_commit(surface);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(done, 1);
}

TEST_F(ShellTest, BuffersAreReleasedByTheCompositorAndTheirDestructionIsTold) {
    TestClient client(tasks, server.display());
    wl_surface* surface = new_surface(client);
    wl_buffer* buffer = shm_buffer(client, 2, 2);
    static const wl_buffer_listener released = {
        .release = [](void* data, wl_buffer*) { ++*static_cast<int*>(data); },
    };
    int releases = 0;
    wl_buffer_add_listener(buffer, &released, &releases);
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_commit(surface);
    ASSERT_TRUE(client.roundtrip());
    // A single commit must lead to exactly one release by the end of the roundtrip.
    EXPECT_EQ(releases, 1);
    // After `forget`, the test destroys the buffer itself, and the handler must then be told
    // through buffer_destroyed.
    wl_buffer_destroy(client.forget(buffer));
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(handler.calls(), ::testing::Contains("buffer_destroyed"));
}

struct FeedbackEvents {
    std::vector<std::string> events;
};

const wp_presentation_feedback_listener feedback_listener = {
    .sync_output = [](void* data, struct wp_presentation_feedback*,
                      wl_output*) { static_cast<FeedbackEvents*>(data)->events.push_back("sync_output"); },
    .presented =
        [](void* data, struct wp_presentation_feedback* feedback, uint32_t seconds_high, uint32_t seconds_low,
           uint32_t nanoseconds, uint32_t refresh, uint32_t sequence_high, uint32_t sequence_low, uint32_t flags) {
            // Seconds and sequence arrive as high and low 32-bit halves. For example, high 3 and
            // low 5 join to (3 << 32) + 5.
            uint64_t seconds = (uint64_t{seconds_high} << 32) | seconds_low;
            uint64_t sequence = (uint64_t{sequence_high} << 32) | sequence_low;
            static_cast<FeedbackEvents*>(data)->events.push_back(
                testing::line("presented", seconds, nanoseconds, refresh, sequence, flags));
            // The feedback is destroyed in its final event, because it was never adopted by the
            // client.
            wp_presentation_feedback_destroy(feedback);
        },
    .discarded =
        [](void* data, struct wp_presentation_feedback* feedback) {
            static_cast<FeedbackEvents*>(data)->events.push_back("discarded");
            wp_presentation_feedback_destroy(feedback);
        },
};

TEST_F(ShellTest, PresentationFeedbackIsAnsweredPresentedOrElseDiscarded) {
    TestClient client(tasks, server.display());
    auto* presentation = client.bind<wp_presentation>(wp_presentation_interface, 2);
    wl_surface* surface = new_surface(client);
    FeedbackEvents dropped, shown;
    // This feedback is committed before `keep_feedback` is set, and it must come back as
    // discarded.
    wp_presentation_feedback_add_listener(::wp_presentation_feedback(presentation, surface), &feedback_listener,
                                          &dropped);
    wl_surface_commit(surface);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(dropped.events, std::vector<std::string>{"discarded"});

    // Set on the loop thread, where the handler reads it during commits.
    tasks.run([&] { return handler.keep_feedback = true; });
    wp_presentation_feedback_add_listener(::wp_presentation_feedback(presentation, surface), &feedback_listener,
                                          &shown);
    wl_surface_commit(surface);
    ASSERT_TRUE(client.roundtrip());
    tasks.run([&] {
        // Both values exceed 32 bits to test the split: seconds (3 << 32) + 5 travels as 3 and 5,
        // and sequence (1 << 32) + 2 travels as 1 and 2.
        handler.kept_feedback.at(0).presented(PresentedAt{.seconds = (uint64_t{3} << 32) + 5,
                                                          .nanoseconds = 7,
                                                          .refresh_ns = 16666666,
                                                          .sequence = (uint64_t{1} << 32) + 2,
                                                          .flags = 1});
        handler.kept_feedback.clear();
        return 0;
    });
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(shown.events, std::vector<std::string>{testing::line("presented", (uint64_t{3} << 32) + 5, 7, 16666666,
                                                                   (uint64_t{1} << 32) + 2, 1)});
}

TEST_F(ShellTest, ASinglePixelBufferIsOnePixelOfItsColour) {
    TestClient client(tasks, server.display());
    auto* manager = client.bind<wp_single_pixel_buffer_manager_v1>(wp_single_pixel_buffer_manager_v1_interface, 1);
    wl_surface* surface = new_surface(client);
    wl_surface_attach(
        surface, client.adopt(wp_single_pixel_buffer_manager_v1_create_u32_rgba_buffer(manager, 1, 2, 3, 0xffffffff)),
        0, 0);
    wl_surface_commit(surface);
    Surface* server_side = server_surface(client, surface);
    auto rgba = tasks.run([&] {
        const SinglePixelBuffer* pixel = server_side->buffer()->as_single_pixel();
        // A buffer that is not single-pixel yields zeros, which fails the comparison instead of
        // dereferencing null.
        return pixel != nullptr ? pixel->rgba() : std::array<uint32_t, 4>{};
    });
    // All four 32-bit components come back unchanged, including the full-scale 0xffffffff alpha.
    EXPECT_EQ(rgba, (std::array<uint32_t, 4>{1, 2, 3, 0xffffffff}));
    // The single-pixel buffer shows up in the snapshot with size 1x1.
    EXPECT_EQ(handler.commits().at(0).buffer, "1x1");
}

class Subsurfaces : public ShellTest {
protected:
    wl_subsurface* child_of(wl_surface* child, wl_surface* parent) {
        // Adopted, so the client destroys the subsurface role object at teardown.
        return client.adopt(wl_subcompositor_get_subsurface(subcompositor, child, parent));
    }
    // Snapshots name surfaces by the client's proxy id, so `id` and `committed` compare in those
    // terms.
    uint32_t id(wl_surface* surface) { return wl_proxy_get_id(reinterpret_cast<wl_proxy*>(surface)); }
    std::vector<uint32_t> committed() {
        std::vector<uint32_t> ids;
        for (const Snapshot& snapshot : handler.commits()) ids.push_back(snapshot.surface);
        return ids;
    }

    // Members are set up in declaration order: the client first, then the subcompositor bound
    // through it, then two unlinked surfaces.
    TestClient client{tasks, server.display()};
    wl_subcompositor* subcompositor = client.bind<wl_subcompositor>(wl_subcompositor_interface, 1);
    wl_surface* parent = new_surface(client);
    wl_surface* child = new_surface(client);
};

TEST_F(Subsurfaces, ASynchronizedChildWaitsForItsParentsCommit) {
    wl_subsurface* subsurface = child_of(child, parent);
    wl_subsurface_set_position(subsurface, 5, 6);
    wl_surface_set_buffer_scale(child, 2);
    // A new subsurface is synchronized, so this commit is cached and no snapshot appears.
    wl_surface_commit(child);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_TRUE(committed().empty());
    Surface* server_child = server_surface(client, child);
    EXPECT_TRUE(tasks.run([&] { return server_child->synchronized(); }));

    wl_surface_commit(parent);
    ASSERT_TRUE(client.roundtrip());
    // One parent commit applies the parent's state first and then the child's cached state, in
    // that order.
    EXPECT_EQ(committed(), (std::vector<uint32_t>{id(parent), id(child)}));
    auto commits = handler.commits();
    EXPECT_EQ(commits[1].scale, 2);
    EXPECT_EQ(commits[1].position, (Point{5, 6}));

    // The cache was used up: the next parent commit applies nothing of the child's.
    handler.clear();
    wl_surface_commit(parent);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(committed(), std::vector<uint32_t>{id(parent)});
}

TEST_F(Subsurfaces, PositionAndStackingTakeEffectWithTheParentsState) {
    wl_surface* sibling = new_surface(client);
    wl_subsurface* subsurface = child_of(child, parent);
    child_of(sibling, parent);
    Surface* server_parent = server_surface(client, parent);
    Surface* server_child = server_surface(client, child);
    wl_subsurface_set_position(subsurface, 9, 9);
    // Placing the child above the sibling makes it last in the parent's children, but only once
    // the parent commits.
    wl_subsurface_place_above(subsurface, sibling);
    ASSERT_TRUE(client.roundtrip());
    auto state = [&] {
        return tasks.run([&] { return std::pair(server_child->position(), server_parent->children().back()); });
    };
    // Before the parent's commit the position is still 0,0, and the sibling, made a child last, is
    // on top.
    EXPECT_EQ(state(), std::pair(Point{0, 0}, server_surface(client, sibling)));
    wl_surface_commit(parent);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(state(), std::pair(Point{9, 9}, server_child));
}

TEST_F(Subsurfaces, ADesynchronizedChildAppliesAtOnceUnlessAnAncestorIsSynchronized) {
    wl_surface* grandchild = new_surface(client);
    wl_subsurface* subsurface = child_of(child, parent);
    wl_subsurface* below = child_of(grandchild, child);
    // Only the grandchild is desynchronized; the child stays synchronized under the parent.
    wl_subsurface_set_desync(below);
    // The child is synchronized, so its desynchronized child still waits.
    wl_surface_commit(grandchild);
    wl_surface_commit(child);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_TRUE(committed().empty());
    wl_surface_commit(parent);
    ASSERT_TRUE(client.roundtrip());
    // The cascade runs down the tree: parent, then child, then grandchild.
    EXPECT_EQ(committed(), (std::vector<uint32_t>{id(parent), id(child), id(grandchild)}));

    handler.clear();
    wl_surface_set_buffer_scale(child, 3);
    wl_surface_commit(child);
    ASSERT_TRUE(client.roundtrip());
    // The child is still synchronized, so its scale change waits in the cache.
    EXPECT_TRUE(committed().empty());
    // Leaving synchronized mode under a desynchronized parent applies the cache at once.
    wl_subsurface_set_desync(subsurface);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(committed(), std::vector<uint32_t>{id(child)});
    EXPECT_EQ(handler.commits()[0].scale, 3);
    handler.clear();
    // Child and grandchild are now both desynchronized, with no synchronized ancestor left, so
    // this commit applies at once.
    wl_surface_commit(grandchild);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(committed(), std::vector<uint32_t>{id(grandchild)});
}

TEST_F(Subsurfaces, ASurfaceCannotBeItsOwnAncestor) {
    child_of(child, parent);
    // This would make the parent a child of its own child and close a cycle. The expected answer
    // is error 0 on wl_subcompositor.
    child_of(parent, child);
    EXPECT_FALSE(client.roundtrip());
    EXPECT_EQ(client.protocol_error(), std::pair(std::string("wl_subcompositor"), 0u));
}

TEST_F(Subsurfaces, DestroyingTheParentLeavesTheChildOnItsOwn) {
    child_of(child, parent);
    wl_surface_commit(child);
    // The parent goes while the child's first commit is still cached.
    wl_surface_destroy(client.forget(parent));
    ASSERT_TRUE(client.roundtrip());
    Surface* server_child = server_surface(client, child);
    // Once orphaned, the child has no parent and is no longer synchronized.
    EXPECT_TRUE(tasks.run([&] { return server_child->parent() == nullptr && !server_child->synchronized(); }));
    wl_surface_commit(child);
    ASSERT_TRUE(client.roundtrip());
    // Across the test only one commit is reported, and it is the child's; the destroyed parent
    // reports none.
    EXPECT_EQ(committed(), std::vector<uint32_t>{id(child)});
}

}  // namespace
}  // namespace velmora::wayland

/*
 * Checks the seat's pointer side. It covers which events each wl_pointer version receives, how a
 * held button keeps the pointer on the pressed surface, frames after a leave, and how cursor
 * images and shapes from clients are accepted or refused. PointerTest adds the cursor shape global
 * through prepare and can record every cursor the seat reports. Tests drive the Seat's motion,
 * button, axis and frame calls through on_seat, then run roundtrips and compare each Pointer's
 * log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cursor-shape-v1-client-protocol.h"
#include "seat_clients.hpp"
#include "velmora/wayland/globals.hpp"
#include "velmora/wayland/surface.hpp"

namespace velmora::wayland {
namespace {

using testing::line;
using testing::Pointer;
using testing::TestClient;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Button codes as the logs print them: left shows as 272.
constexpr uint32_t left = 272, right = 273;

class PointerTest : public testing::SeatTest {
protected:
    // Added in prepare so the cursor shape global exists before the server starts.
    void prepare() override { cursor_shapes.emplace(cursor_shape_global(server.display())); }

    // Every cursor the seat reports, in order.
    void watch_cursors() {
        on_seat([this](Seat& s) {
            // Only the cursor handler is installed here; the vector is filled from the loop thread
            // and read by the test after on_seat or a roundtrip returns.
            s.set_handlers({.cursor_changed = [this](const CursorImage& cursor) { cursors.push_back(cursor); }});
        });
    }

    std::optional<Global> cursor_shapes;
    std::vector<CursorImage> cursors;
};

TEST_F(PointerTest, EventsComeAsTheClientsVersionKnowsThem) {
    // The events a pointer bound at this version must log before the final release and leave.
    struct Case {
        uint32_t version;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {4,
         {"enter 5 6", "motion 2 7 9", "button 3 272 1", "axis 4 0 15", "axis 4 1 -2.5"}},
        {5,
         {"enter 5 6", "frame", "motion 2 7 9", "frame", "button 3 272 1", "frame", "axis_source 0",
          "axis_discrete 0 1", "axis 4 0 15", "axis 4 1 -2.5", "axis_stop 4 1", "frame"}},
        {8,
         {"enter 5 6", "frame", "motion 2 7 9", "frame", "button 3 272 1", "frame", "axis_source 0",
          "axis_value120 0 120", "axis 4 0 15", "axis 4 1 -2.5", "axis_stop 4 1", "frame"}},
        {9,
         {"enter 5 6", "frame", "motion 2 7 9", "frame", "button 3 272 1", "frame", "axis_source 0",
          "axis_value120 0 120", "axis_relative_direction 0 0", "axis 4 0 15", "axis_relative_direction 1 1",
          "axis 4 1 -2.5", "axis_stop 4 1", "frame"}},
    };
    for (const Case& c : cases) {
        TestClient client(tasks, server.display());
        Pointer pointer(bind_seat(client, c.version));
        wl_surface* surface = client.surface();
        wl_resource* focus = client.server_object(surface);
        on_seat([&](Seat& s) {
            // The focus origin is subtracted: the pointer at 105,206 over a surface placed at
            // 100,200 enters at 5 6, and the next motion, to 107,209, logs as 7 9.
            s.motion(PointerFocus{focus, 100, 200}, 105, 206, 1);
            s.frame();
            s.motion(PointerFocus{focus, 100, 200}, 107, 209, 2);
            s.frame();
            s.button(left, true, 3);
            s.frame();
            // Vertical scroll of 15 with value120 120, which version 5 logs as axis_discrete 0 1
            // and versions 8 and 9 as axis_value120 0 120; the horizontal axis is inverted and
            // stops, giving axis_relative_direction 1 1 at version 9 and axis_stop from version 5.
            s.axis(AxisFrame{.vertical = AxisMotion{.value = 15, .value120 = 120},
                             .horizontal = AxisMotion{.value = -2.5, .inverted = true, .stop = true}},
                   4);
            s.frame();
            s.button(left, false, 5);
            // No frame follows these two, so every version gets the release and the leave with no
            // frame after them.
            s.motion(std::nullopt, 0, 0, 6);
        });
        ASSERT_TRUE(client.roundtrip());
        std::vector<std::string> expected = c.events;
        expected.insert(expected.end(), {"button 5 272 0", "leave"});
        EXPECT_THAT(pointer.log, ElementsAreArray(expected)) << "version " << c.version;
    }
}

TEST_F(PointerTest, TheSurfaceThatGotThePressKeepsThePointerUntilTheRelease) {
    TestClient first(tasks, server.display());
    TestClient second(tasks, server.display());
    Pointer a(bind_seat(first));
    Pointer b(bind_seat(second));
    wl_surface* surface_a = first.surface();
    wl_resource* focus_a = first.server_object(surface_a);
    wl_surface* surface_b = second.surface();
    wl_resource* focus_b = second.server_object(surface_b);

    on_seat([&](Seat& s) {
        s.motion(PointerFocus{focus_a, 0, 0}, 10, 10, 1);
        s.button(left, true, 2);
        s.button(right, true, 3);
        // The pointer moves over the second client's surface while both buttons are down, so the
        // motion stays with the first surface at 510 20, its origin being 0,0.
        s.motion(PointerFocus{focus_b, 500, 0}, 510, 20, 4);
        // Releasing left alone keeps the grab, since right is still held.
        s.button(left, false, 5);
    });
    EXPECT_EQ(on_seat([](Seat& s) { return s.grab_focus(); }), focus_a);
    EXPECT_EQ(on_seat([](Seat& s) { return s.pointer_focus(); }), focus_a);
    // Releasing the last button ends the grab and the pointer goes to the surface under it: the
    // first client gets its release and a leave, and the second enters at 10 20, which is 510,20
    // less its origin 500,0.
    on_seat([&](Seat& s) { s.button(right, false, 6); });
    EXPECT_EQ(on_seat([](Seat& s) { return s.grab_focus(); }), nullptr);
    ASSERT_TRUE(first.roundtrip());
    ASSERT_TRUE(second.roundtrip());

    EXPECT_THAT(a.log, ElementsAre("enter 10 10", "button 2 272 1", "button 3 273 1", "motion 4 510 20",
                                   "button 5 272 0", "button 6 273 0", "leave"));
    EXPECT_THAT(b.log, ElementsAre("enter 10 20")) << "the pointer goes to what is under it";
}

TEST_F(PointerTest, TheClientThePointerLeftGetsAFrameToo) {
    TestClient first(tasks, server.display());
    TestClient second(tasks, server.display());
    Pointer a(bind_seat(first));
    Pointer b(bind_seat(second));
    wl_resource* focus_a = first.server_object(first.surface());
    wl_resource* focus_b = second.server_object(second.surface());
    on_seat([&](Seat& s) {
        s.motion(PointerFocus{focus_a, 0, 0}, 1, 2, 1);
        s.frame();
        // Moving to the second surface sends leave to the first, and the frame that follows
        // reaches the first client as well as the second.
        s.motion(PointerFocus{focus_b, 0, 0}, 3, 4, 2);
        s.frame();
        s.motion(std::nullopt, 0, 0, 3);
        s.frame();
        // A frame with nothing pending since the previous one sends nothing to either client.
        s.frame();
    });
    ASSERT_TRUE(first.roundtrip());
    ASSERT_TRUE(second.roundtrip());
    EXPECT_THAT(a.log, ElementsAre("enter 1 2", "frame", "leave", "frame"));
    EXPECT_THAT(b.log, ElementsAre("enter 3 4", "frame", "leave", "frame"));
}

TEST_F(PointerTest, AGrabOnASurfaceThatWentSendsNothingUntilTheRelease) {
    TestClient client(tasks, server.display());
    Pointer pointer(bind_seat(client));
    wl_surface* surface_a = client.surface();
    wl_resource* focus_a = client.server_object(surface_a);
    wl_surface* surface_b = client.surface();
    wl_resource* focus_b = client.server_object(surface_b);
    on_seat([&](Seat& s) {
        s.motion(PointerFocus{focus_a, 0, 0}, 1, 1, 1);
        s.button(left, true, 2);
    });
    // The grabbed surface goes away while left is still down.
    wl_surface_destroy(client.forget(surface_a));
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(on_seat([](Seat& s) { return s.grab_focus(); }), nullptr);
    on_seat([&](Seat& s) {
        // With the button down and no grab surface left, motion over the other surface sends
        // nothing.
        s.motion(PointerFocus{focus_b, 0, 0}, 3, 3, 3);
        // The release goes to nobody; the second surface is then entered at the last position, 3
        // 3, and the next motion logs as a plain motion 5 4 4.
        s.button(left, false, 4);
        s.motion(PointerFocus{focus_b, 0, 0}, 4, 4, 5);
    });
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(pointer.log, ElementsAre("enter 1 1", "button 2 272 1", "enter 3 3", "motion 5 4 4"));
}

TEST_F(PointerTest, CursorRequestsCountOnlyWithTheLatestEnterSerialOfTheFocusedClient) {
    TestClient client(tasks, server.display());
    TestClient other(tasks, server.display());
    Pointer pointer(bind_seat(client));
    Pointer others(bind_seat(other));
    wl_surface* surface = client.surface();
    wl_resource* focus = client.server_object(surface);
    wl_surface* image = client.surface();
    wl_resource* image_object = client.server_object(image);
    wl_surface* other_image = other.surface();
    watch_cursors();
    on_seat([&](Seat& s) { s.motion(PointerFocus{focus, 0, 0}, 1, 1, 1); });
    ASSERT_TRUE(client.roundtrip());
    // The serial of the one enter, which the set_cursor requests below must quote.
    const uint32_t serial = pointer.enter_serial;

    velmora_wl_pointer_set_cursor(pointer.proxy(), serial - 1, image, 0, 0);  // stale
    velmora_wl_pointer_set_cursor(others.proxy(), serial, other_image, 0, 0);  // not the focus's client
    // A valid request with hotspot 3,4 is reported as a surface cursor, and the null surface right
    // after it hides the cursor.
    velmora_wl_pointer_set_cursor(pointer.proxy(), serial, image, 3, 4);
    velmora_wl_pointer_set_cursor(pointer.proxy(), serial, nullptr, 0, 0);
    ASSERT_TRUE(other.roundtrip());
    ASSERT_TRUE(client.roundtrip());

    EXPECT_THAT(cursors, ElementsAre(CursorImage{.kind = CursorImage::Kind::surface, .shape = 1,
                                                 .surface = image_object, .hotspot_x = 3, .hotspot_y = 4},
                                     CursorImage{.kind = CursorImage::Kind::hidden}));

    cursors.clear();
    // Moving to no surface makes the seat report a named cursor with shape 1, and the set_cursor
    // after it adds nothing.
    on_seat([&](Seat& s) { s.motion(std::nullopt, 0, 0, 2); });
    velmora_wl_pointer_set_cursor(pointer.proxy(), serial, image, 0, 0);  // no focus any more
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(cursors, ElementsAre(CursorImage{.kind = CursorImage::Kind::named, .shape = 1}))
        << "leaving a surface gives the default cursor";
}

TEST_F(PointerTest, ACursorSurfaceTakesTheCursorRoleAndNoOtherRole) {
    TestClient client(tasks, server.display());
    Pointer pointer(bind_seat(client));
    wl_surface* surface = client.surface();
    wl_resource* focus = client.server_object(surface);
    wl_surface* image = client.surface();
    wl_resource* image_object = client.server_object(image);
    wl_surface* child = client.surface();
    // The child is made a subsurface, so it already has a role when it is offered as a cursor
    // below.
    client.adopt(
        wl_subcompositor_get_subsurface(client.bind<wl_subcompositor>(wl_subcompositor_interface, 1), child, surface));
    watch_cursors();
    on_seat([&](Seat& s) { s.motion(PointerFocus{focus, 0, 0}, 1, 1, 1); });
    ASSERT_TRUE(client.roundtrip());

    velmora_wl_pointer_set_cursor(pointer.proxy(), pointer.enter_serial, image, 0, 0);
    // Setting the same surface again with another hotspot is allowed and is reported again, giving
    // two cursors.
    velmora_wl_pointer_set_cursor(pointer.proxy(), pointer.enter_serial, image, 1, 1);
    ASSERT_TRUE(client.roundtrip()) << "a cursor surface may be set again";
    // The role is read on the loop thread, where the server's Surface lives.
    EXPECT_EQ(tasks.run([&] { return std::string(Surface::from_resource(image_object)->role()); }), "cursor");
    EXPECT_EQ(cursors.size(), 2u);

    // A subsurface cannot become the cursor: the error is raised on wl_pointer and no cursor is
    // reported.
    velmora_wl_pointer_set_cursor(pointer.proxy(), pointer.enter_serial, child, 0, 0);
    EXPECT_FALSE(client.roundtrip());
    EXPECT_EQ(client.protocol_error(), std::make_pair(std::string("wl_pointer"), uint32_t{VELMORA_WL_POINTER_ERROR_ROLE}));
    EXPECT_EQ(cursors.size(), 2u);
}

TEST_F(PointerTest, ShapesFollowTheSetCursorRuleAndTheDevicesVersion) {
    TestClient client(tasks, server.display());
    Pointer pointer(bind_seat(client));
    wl_surface* surface = client.surface();
    wl_resource* focus = client.server_object(surface);
    auto* manager = client.bind<wp_cursor_shape_manager_v1>(wp_cursor_shape_manager_v1_interface, 2);
    wp_cursor_shape_device_v1* device =
        client.adopt(wp_cursor_shape_manager_v1_get_pointer(manager, reinterpret_cast<wl_pointer*>(pointer.proxy())));
    watch_cursors();
    on_seat([&](Seat& s) { s.motion(PointerFocus{focus, 0, 0}, 1, 1, 1); });
    ASSERT_TRUE(client.roundtrip());

    // A serial one past the enter's is ignored, and only the exact enter serial changes the shape,
    // reported as named shape 36.
    wp_cursor_shape_device_v1_set_shape(device, pointer.enter_serial + 1, WP_CURSOR_SHAPE_DEVICE_V1_SHAPE_TEXT);
    wp_cursor_shape_device_v1_set_shape(device, pointer.enter_serial, WP_CURSOR_SHAPE_DEVICE_V1_SHAPE_ALL_RESIZE);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(cursors, ElementsAre(CursorImage{.kind = CursorImage::Kind::named, .shape = 36}));

    struct Case {
        uint32_t version;
        uint32_t shape;
    };
    // Shapes 0 and 37 are refused by a version 2 device, and DND_ASK by a version 1 device.
    for (const Case& c : {Case{2, 0}, Case{2, 37}, Case{1, WP_CURSOR_SHAPE_DEVICE_V1_SHAPE_DND_ASK}}) {
        TestClient wrong(tasks, server.display());
        Pointer wrong_pointer(bind_seat(wrong));
        auto* shapes = wrong.bind<wp_cursor_shape_manager_v1>(wp_cursor_shape_manager_v1_interface, c.version);
        auto* device = wrong.adopt(
            wp_cursor_shape_manager_v1_get_pointer(shapes, reinterpret_cast<wl_pointer*>(wrong_pointer.proxy())));
        // Serial 0 matches no enter of this client, yet the shape is refused with an error, so the
        // shape is checked before the serial.
        wp_cursor_shape_device_v1_set_shape(device, 0, c.shape);
        EXPECT_FALSE(wrong.roundtrip()) << c.shape;
        EXPECT_EQ(wrong.protocol_error(),
                  std::make_pair(std::string("wp_cursor_shape_device_v1"),
                                 uint32_t{WP_CURSOR_SHAPE_DEVICE_V1_ERROR_INVALID_SHAPE}));
    }
}

TEST_F(PointerTest, ANewPointerOfTheClientUnderThePointerEntersAtOnce) {
    TestClient client(tasks, server.display());
    velmora_wl_seat* bound = bind_seat(client);
    wl_surface* surface = client.surface();
    wl_resource* focus = client.server_object(surface);
    // A pointer made after the seat's pointer is already over its client's surface enters at once
    // at 2 3, which is 12,13 less the origin 10,10, followed by a frame.
    on_seat([&](Seat& s) { s.motion(PointerFocus{focus, 10, 10}, 12, 13, 1); });
    Pointer pointer(bound);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(pointer.log, ElementsAre("enter 2 3", "frame"));
}

}  // namespace
}  // namespace velmora::wayland

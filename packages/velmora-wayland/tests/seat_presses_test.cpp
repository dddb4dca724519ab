// Which serials vouch for a grab: those of the latest presses the seat sent to that client.
#include <gtest/gtest.h>

#include "seat_clients.hpp"

namespace velmora::wayland {
namespace {

using testing::Keyboard;
using testing::Pointer;
using testing::TestClient;

// Button and key codes handed to the seat; the tests only need one button and one key to press.
constexpr uint32_t seat_presses_left = 272, seat_presses_key_a = 30;

class SeatPresses : public testing::SeatTest {};

// A button press and a key press both vouch for the client they went to. A release, a press sent
// to another client and a serial never sent do not vouch.
TEST_F(SeatPresses, OnlyTheLatestPressesSentToAClientVouchForIt) {
    TestClient client(tasks, server.display());
    TestClient other(tasks, server.display());
    velmora_wl_seat* seat_proxy = bind_seat(client);
    Pointer pointer(seat_proxy);
    Keyboard keyboard(seat_proxy);
    Pointer others_pointer(bind_seat(other));
    wl_resource* surface = client.server_object(client.surface());
    wl_resource* others_surface = other.server_object(other.surface());
    wl_client* owner = wl_resource_get_client(surface);
    wl_client* stranger = wl_resource_get_client(others_surface);

    on_seat([&](Seat& s) {
        // Pointer focus must be on the client's surface first, so that the button events go to
        // this client and not to `other`.
        s.motion(PointerFocus{surface, 0, 0}, 1, 1, 1);
        s.button(seat_presses_left, true, 2);
        s.button(seat_presses_left, false, 3);
        s.set_keyboard_focus(surface);
        s.key(seat_presses_key_a, true, 4);
    });
    // The roundtrip lets the client dispatch the events, so `button_serials` holds the press
    // serial and then the release serial, in the order they were sent.
    ASSERT_TRUE(client.roundtrip());
    ASSERT_EQ(pointer.button_serials.size(), 2u);
    ASSERT_EQ(keyboard.key_serials.size(), 1u);
    const uint32_t press = pointer.button_serials[0];
    const uint32_t release = pointer.button_serials[1];
    const uint32_t key_press = keyboard.key_serials[0];
    // Each question is asked on the seat's side through on_seat, and its answer is returned to the
    // test.
    const auto vouches = [&](wl_client* who, uint32_t serial) {
        return on_seat([&](Seat& s) { return s.recent_press(who, serial); });
    };
    EXPECT_TRUE(vouches(owner, press));
    EXPECT_TRUE(vouches(owner, key_press));
    EXPECT_FALSE(vouches(owner, release)) << "a release is no press";
    EXPECT_FALSE(vouches(stranger, press)) << "the press went to another client";
    // No other serial is sent in this test, so press + 1000 can only be one the seat never gave
    // out.
    EXPECT_FALSE(vouches(owner, press + 1000)) << "a serial never sent";

    // Later presses push the old ones out.
    on_seat([&](Seat& s) {
        s.key(seat_presses_key_a, false, 5);
        // With t = 6, 8, 10, 12 this sends four more press and release pairs, after the key
        // release at time 5.
        for (uint32_t t = 6; t < 14; t += 2) {
            s.button(seat_presses_left, true, t);
            s.button(seat_presses_left, false, t + 1);
        }
    });
    // These checks come before the roundtrip, so the old presses drop out when the seat sends the
    // new ones, not when the client reads them.
    EXPECT_FALSE(vouches(owner, press));
    EXPECT_FALSE(vouches(owner, key_press));
    ASSERT_TRUE(client.roundtrip());
    // Each pair adds a press and then a release, so the second to last serial is that of the
    // latest press (index 8 of 10).
    EXPECT_TRUE(vouches(owner, pointer.button_serials.at(pointer.button_serials.size() - 2)));
}

// Destroying the surface a press was sent to withdraws that press, even though the client stays
// connected.
TEST_F(SeatPresses, APressGoesWithTheSurfaceItWasSentTo) {
    TestClient client(tasks, server.display());
    Pointer pointer(bind_seat(client));
    wl_surface* proxy = client.surface();
    wl_resource* surface = client.server_object(proxy);
    wl_client* owner = wl_resource_get_client(surface);
    on_seat([&](Seat& s) {
        s.motion(PointerFocus{surface, 0, 0}, 1, 1, 1);
        s.button(seat_presses_left, true, 2);
    });
    ASSERT_TRUE(client.roundtrip());
    ASSERT_EQ(pointer.button_serials.size(), 1u);
    const uint32_t press = pointer.button_serials[0];
    EXPECT_TRUE(on_seat([&](Seat& s) { return s.recent_press(owner, press); }));

    // Whoever holds the client's address next must not inherit its presses.
    wl_surface_destroy(client.forget(proxy));
    // The server must have handled the destroy before the seat is asked again.
    ASSERT_TRUE(client.roundtrip());
    EXPECT_FALSE(on_seat([&](Seat& s) { return s.recent_press(owner, press); }));
}

}  // namespace
}  // namespace velmora::wayland

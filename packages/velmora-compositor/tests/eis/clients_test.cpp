// EIS clients served by the event loop, with a client of our protocol layer on the other end:
// the seat and devices they are offered, what their requests do on the seat, how they end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "eis/eis_fixture.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::eis {
namespace {

namespace cr = client_request;
using testing::EisFixture;
using testing::Peer;
using testing::all_but_touch;
using testing::mask_of;
namespace wire = velmora::eis;
using testing::button;
using testing::key;
using testing::leave;
using testing::motion;
using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::IsEmpty;
using wire::Interface;


// Every interface the seat can offer; binding it asks for all of them, and the server gives only
// what the client is allowed.
const std::uint64_t everything = mask_of({Interface::Pointer, Interface::PointerAbsolute, Interface::Scroll,
                                          Interface::Button, Interface::Keyboard, Interface::Touchscreen});

using EisClients = EisFixture;

TEST_F(EisClients, TheSeatOffersWhatTheClientIsAllowedAndBindingMakesTheDevicesInOrder) {
    // A second display left of the first and 200 pixels down, with scale 2, so regions have to be
    // moved so that both are non-negative.
    desk_.displays = {desk::Display{.x = 0, .y = 0, .width = 1920, .height = 1080, .scale = 1},
                      desk::Display{.x = -1920, .y = 200, .width = 1920, .height = 1200, .scale = 2}};
    auto peer = open(all_but_touch);
    EXPECT_THAT(peer->lines_of("ei_seat.name"), ElementsAre("ei_seat.name(\"velmora\")"));
    std::vector<std::string> capabilities;
    // A capability event's second argument is the interface name.
    for (const wire::Message& event : peer->events)
        if (event.is(Interface::Seat, wire::event::seat::capability)) capabilities.push_back(event.str(1));
    // Touchscreen is not offered, since `all_but_touch` does not allow it.
    EXPECT_THAT(capabilities, ElementsAre("ei_pointer", "ei_scroll", "ei_button", "ei_pointer_absolute", "ei_keyboard"));

    // Binding the touchscreen too makes no touch device, so three devices come.
    ASSERT_TRUE(peer->client.bind(peer->seat(), everything));
    settle(*peer);
    EXPECT_THAT(peer->device_names(), ElementsAre("keyboard", "pointer", "absolute pointer"));
    // Each device: name, type virtual, its interfaces in order, regions, done, resumed.
    const std::size_t from = [&] {
        for (std::size_t i = 0; i < peer->events.size(); ++i)
            if (peer->events[i].is(Interface::Device, wire::event::device::name) && peer->events[i].str(0) == "absolute pointer")
                return i;
        return peer->events.size();
    }();
    std::vector<std::string> absolute;
    // Interface lines keep only what follows their first ", ", so the comparisons below can start
    // at the quoted interface name.
    for (const std::string& line : peer->lines(from))
        if (line.rfind("ei_device.", 0) == 0) absolute.push_back(line.substr(0, line.find('(')) == "ei_device.interface"
                                                                      ? line.substr(line.find(", ") + 2)
                                                                      : line);
    ASSERT_GE(absolute.size(), 9u);
    EXPECT_EQ(absolute[0], "ei_device.name(\"absolute pointer\")");
    EXPECT_EQ(absolute[1], "ei_device.device_type(1)");
    EXPECT_EQ(absolute[2].substr(0, absolute[2].find(',')), "\"ei_pointer_absolute\"");
    EXPECT_EQ(absolute[3].substr(0, absolute[3].find(',')), "\"ei_scroll\"");
    EXPECT_EQ(absolute[4].substr(0, absolute[4].find(',')), "\"ei_button\"");
    // Regions start at the smallest x and the smallest y, each taken on its own.
    EXPECT_EQ(absolute[5], "ei_device.region(1920, 0, 1920, 1080, 1)");
    EXPECT_EQ(absolute[6], "ei_device.region(0, 200, 1920, 1200, 2)");
    EXPECT_EQ(absolute[7], "ei_device.done()");
    EXPECT_EQ(absolute[8].substr(0, absolute[8].find('(')), "ei_device.resumed");
    // Only the absolute pointer has regions.
    EXPECT_EQ(peer->lines_of("ei_device.region").size(), 2u);

    // The same bind again makes nothing; a narrower one takes the pointers away.
    const std::size_t before = peer->events.size();
    ASSERT_TRUE(peer->client.bind(peer->seat(), everything));
    settle(*peer);
    EXPECT_THAT(peer->lines_of("ei_seat.device", before), IsEmpty());
    // Only the keyboard is left; `devices` drops each device a destroyed event named.
    ASSERT_TRUE(peer->client.bind(peer->seat(), mask_of({Interface::Keyboard})));
    settle(*peer);
    EXPECT_THAT(peer->device_names(), ElementsAre("keyboard"));
    ASSERT_TRUE(peer->client.bind(peer->seat(), mask_of({Interface::Pointer, Interface::Button})));
    settle(*peer);
    EXPECT_THAT(peer->device_names(), ElementsAre("pointer"));
}

TEST_F(EisClients, AKeyboardOnlyClientIsOfferedTheKeyboardAlone) {
    // Keyboard alone is allowed, so binding everything still makes only the keyboard.
    auto peer = open(DeviceSet{.keyboard = true});
    EXPECT_THAT(peer->lines_of("ei_seat.capability"), ElementsAre(::testing::HasSubstr("\"ei_keyboard\"")));
    ASSERT_TRUE(peer->client.bind(peer->seat(), everything));
    settle(*peer);
    EXPECT_THAT(peer->device_names(), ElementsAre("keyboard"));
}

TEST_F(EisClients, ASendersRequestsRunAsSeatInputAndItsDisconnectLetsGo) {
    auto peer = open(DeviceSet{.pointer = true, .absolute_pointer = true, .keyboard = true, .touchscreen = true});
    ASSERT_TRUE(peer->client.bind(peer->seat(), everything));
    settle(*peer);
    const auto absolute = peer->device("absolute pointer");
    const auto pointer = peer->device("pointer");
    const auto keyboard = peer->device("keyboard");
    const auto touch = peer->device("touchscreen");
    peer->client.start_emulating(absolute, 1);
    // `desk_` is the fixture's one 1280x800 display filled by "term", so absolute (100, 50) is a
    // motion in "term" at (100, 50).
    peer->client.motion_absolute(absolute, 100, 50);
    peer->client.frame(absolute, 1);
    peer->client.key(keyboard, 30, true);
    peer->client.button(pointer, 272, true);
    // Relative moves add to the last position: (100 + 10, 50 - 5) = (110, 45).
    peer->client.motion_relative(pointer, 10, -5);
    // 120 discrete units run as a vertical axis of 15 pixels carrying the v120 of 120.
    peer->client.scroll_discrete(pointer, 0, 120);
    peer->client.scroll(pointer, 1.5f, 0);
    // A scroll stop runs nothing.
    peer->client.scroll_stop(pointer, true, true, false);
    // A touch runs as a motion to its position and a press of button 272; its cancel releases that
    // button.
    peer->client.touch_down(touch, 3, 20, 30);
    peer->client.touch_cancel(touch, 3);
    settle(*peer);
    EXPECT_THAT(taken_ran(),
                ElementsAre(motion("term", 100, 50), key(30, true), button(272, true), motion("term", 110, 45),
                            ClientRequest(cr::PointerAxis{.dx = 0, .dy = 15, .v120_x = 0, .v120_y = 120}),
                            ClientRequest(cr::PointerAxis{.dx = 1.5, .dy = 0, .v120_x = 0, .v120_y = 0}),
                            motion("term", 20, 30), button(272, true), button(272, false)));
    // Held while an EIS client's input runs: it never feeds an input capture.
    EXPECT_THAT(table_was_free_, Each(false));

    // The key still held is released, then the pointer leaves; button 272 was already released by
    // the touch cancel.
    peer->client.disconnect();
    peer->flush();
    until([&] { return !served(peer->id); }, "the client was let go");
    EXPECT_THAT(taken_ran(), ElementsAre(key(30, false), leave));
}

TEST_F(EisClients, AClientWhoseSocketEndsBrokeTheProtocolAndIsLetGo) {
    log::Capture logs;
    auto peer = open(all_but_touch);
    ASSERT_TRUE(peer->client.bind(peer->seat(), everything));
    settle(*peer);
    peer->client.key(peer->device("keyboard"), 30, true);
    settle(*peer);
    EXPECT_THAT(taken_ran(), ElementsAre(key(30, true)));
    // Destroying the client closes its socket without a disconnect request.
    peer.reset();
    until([&] { return !ran_.empty(); }, "the key was released");
    EXPECT_THAT(taken_ran(), ElementsAre(key(30, false)));
    // The client's record is gone from the served table.
    EXPECT_THAT(*serving_->served->take(), IsEmpty());
    bool warned = false;
    for (const auto& event : logs.events())
        if (event.message == "an EIS client broke the protocol, so it was disconnected") {
            warned = true;
            EXPECT_EQ(event.level, log::Level::Warn);
            EXPECT_EQ(event.target, "velmora_compositor::eis");
            EXPECT_EQ(event.fields.at(0).name, "err");
        }
    EXPECT_TRUE(warned);
}

TEST_F(EisClients, AKeyPastTheKeymapIsAProtocolErrorAndTheHeldKeysAreLetGo) {
    // The keymap ends at `highest_key`, so each of these codes is out of range, the largest
    // included.
    for (const std::uint32_t code : {highest_key + 1, 785'000u, 0xffffffffu}) {
        auto peer = open(all_but_touch);
        ASSERT_TRUE(peer->client.bind(peer->seat(), everything));
        settle(*peer);
        const auto keyboard = peer->device("keyboard");
        peer->client.key(keyboard, highest_key, true);
        peer->client.key(keyboard, code, true);
        peer->flush();
        until([&] { return !served(peer->id); }, "the client was dropped");
        // Only the valid key ran, and dropping the client released it.
        EXPECT_THAT(taken_ran(), ElementsAre(key(highest_key, true), key(highest_key, false))) << code;
        until([&] { return peer->error.has_value(); }, "the client saw its end");
        EXPECT_THAT(peer->lines_of("ei_connection.disconnected"),
                    ElementsAre(::testing::EndsWith(", 3, \"ei_keyboard.key: the keymap has no key " +
                                                    std::to_string(code) + "\")")));
    }
}

TEST_F(EisClients, AButtonPastTheLastInputCodeIsAProtocolErrorAndTheHeldButtonsAreLetGo) {
    auto peer = open(all_but_touch);
    ASSERT_TRUE(peer->client.bind(peer->seat(), everything));
    settle(*peer);
    const auto pointer = peer->device("pointer");
    // 767 is accepted and 768 is not, so buttons end at 767.
    peer->client.button(pointer, 767, true);
    peer->client.button(pointer, 768, true);
    peer->flush();
    until([&] { return !served(peer->id); }, "the client was dropped");
    EXPECT_THAT(taken_ran(), ElementsAre(button(767, true), button(767, false)));
    until([&] { return peer->error.has_value(); }, "the client saw its end");
    EXPECT_THAT(peer->lines_of("ei_connection.disconnected"),
                ElementsAre(::testing::EndsWith(", 3, \"ei_button.button: no button 768\")")));
}

TEST_F(EisClients, EndTellsTheClientItsSessionClosedAndLetsGo) {
    auto peer = open(all_but_touch);
    ASSERT_TRUE(peer->client.bind(peer->seat(), everything));
    settle(*peer);
    peer->client.button(peer->device("pointer"), 273, true);
    settle(*peer);
    // Discards the press, so only what the end runs is checked below.
    taken_ran();
    send(order::End{peer->id});
    until([&] { return !peer->lines_of("ei_connection.disconnected").empty(); }, "the client was told");
    EXPECT_THAT(peer->lines_of("ei_connection.disconnected"),
                ElementsAre(::testing::EndsWith(", 0, \"the session closed\")")));
    EXPECT_FALSE(served(peer->id));
    // The held button is released as the client is let go.
    EXPECT_THAT(taken_ran(), ElementsAre(button(273, false)));
    // A second end finds nothing.
    send(order::End{peer->id});
    // The record is gone, so nothing is run.
    EXPECT_THAT(carried_out(), IsEmpty());
}

TEST_F(EisClients, AClientDroppedDuringItsHandshakeKeepsItsRecordButNoSocket) {
    log::Capture logs;
    int ends[2];
    // Nonblocking like the sockets `connect` makes, so the server's end behaves the same.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    const std::uint64_t id = serving_->eis.next_id();
    ::close(ends[1]);
    // The server's end of a pair whose other end is already closed, so its handshake fails.
    send(order::Open{.socket = OwnedFd(ends[0]), .devices = all_but_touch, .id = id, .capture = {}});
    until(
        [&] {
            auto table = serving_->served->take();
            return table->contains(id) && !table->at(id).source && !table->at(id).connection;
        },
        "the closed socket left the loop and was closed");
    // The session's end still removes the record, and tells nobody anything.
    send(order::End{id});
    EXPECT_THAT(carried_out(), IsEmpty());
    // The end order removed the record.
    EXPECT_FALSE(served(id));
}

}  // namespace
}  // namespace velmora::compositor::eis

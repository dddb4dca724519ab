// Both ends of the layer against each other over a socket pair.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "pair.hpp"

namespace velmora::eis {
namespace {

using testing::Pair;

// Runs both protocol ends over a socket pair and checks what each side sees: handshake, seat and
// device announcement, release and removal, emulation in both directions, disconnection, stray
// objects, round trips, and the server's bounded send queue. Each test builds a Pair, or the Bound
// fixture on top of it, and calls methods on `server` or `client`. It then calls pump so the
// queued bytes cross the socket and land in `events` (what the client received) or `requests`
// (what the server received). Assertions read those vectors, often from an index `from` taken
// before the step so that earlier traffic is ignored.
constexpr Interface pointer_kind[] = {Interface::Pointer, Interface::Scroll, Interface::Button};
constexpr Interface absolute_kind[] = {Interface::PointerAbsolute, Interface::Scroll, Interface::Button};
constexpr Interface keyboard_kind[] = {Interface::Keyboard};
constexpr Interface touch_kind[] = {Interface::Touchscreen};
// every_kind holds all six interfaces, so the seat the fixture adds offers six capabilities.
constexpr Interface every_kind[] = {Interface::Pointer, Interface::PointerAbsolute, Interface::Scroll,
                                    Interface::Button, Interface::Keyboard, Interface::Touchscreen};

// A connected pair with seat "velmora" offering everything, bound to `bound`, and one device
// per kind the test names.
struct Bound : Pair {
    // Two pumps are needed: the first finishes the handshake so add_seat has a connected client,
    // and the second delivers the seat announcement before its id is read from the connection's
    // seat event.
    explicit Bound(ContextType type = ContextType::Sender) : Pair(type) {
        pump();
        seat = server.add_seat("velmora", every_kind);
        pump();
        // The client names the seat by the id carried in ei_connection.seat, kept apart from the
        // server-side id in `seat`; client calls on the seat must use client_seat.
        client_seat = last_event(Interface::Connection, event::connection::seat)->u64(0);
    }

    // Adds a virtual device to the server-side seat, resumes it and pumps so the client has the
    // whole announcement; the returned id is also the one the tests pass to client methods.
    uint64_t device(std::string_view name, std::span<const Interface> interfaces, std::span<const Region> regions = {}) {
        const uint64_t id = server.add_device(seat, name, DeviceType::Virtual, interfaces, regions);
        server.resume(id);
        pump();
        return id;
    }

    uint64_t seat = 0;
    uint64_t client_seat = 0;
};

class Handshake : public ::testing::TestWithParam<ContextType> {};

TEST_P(Handshake, ConnectsWithTheContextTypeNameAndVersionsBothEndsSpeak) {
    Pair pair(GetParam());
    pair.pump();
    ASSERT_EQ(pair.server.state(), Connection::State::Connected);
    ASSERT_EQ(pair.client.state(), Client::State::Connected);
    EXPECT_EQ(pair.connected, 2);
    EXPECT_EQ(pair.server.context_type(), GetParam());
    EXPECT_EQ(pair.server.name(), "test client");
    // Pointer is spoken at version 1 and Touchscreen at 2, and the client sees the same versions
    // from the server.
    EXPECT_EQ(pair.server.version(Interface::Pointer), 1u);
    EXPECT_EQ(pair.server.version(Interface::Touchscreen), 2u);
    EXPECT_EQ(pair.client.server_version(Interface::Keyboard), 1u);
    EXPECT_EQ(pair.client.server_version(Interface::Touchscreen), 2u);
    // The connection event carries the first serial.
    EXPECT_EQ(pair.server.last_serial(), 1u);
    // A handshake alone produces no request that reaches the test's list.
    EXPECT_TRUE(pair.requests.empty());
    EXPECT_FALSE(pair.server_error);
}

INSTANTIATE_TEST_SUITE_P(BothContextTypes, Handshake,
                         ::testing::Values(ContextType::Sender, ContextType::Receiver));

TEST(Seat, OffersOnlyCapabilitiesTheClientAnnouncedAndTheBindNamesThem) {
    Bound bound;
    // The seat announces one capability per entry of every_kind, six in all, between its name and
    // done.
    EXPECT_EQ(bound.event_names(),
              (std::vector<std::string>{"ei_connection.seat", "ei_seat.name", "ei_seat.capability",
                                        "ei_seat.capability", "ei_seat.capability", "ei_seat.capability",
                                        "ei_seat.capability", "ei_seat.capability", "ei_seat.done"}));
    EXPECT_EQ(bound.last_event(Interface::Seat, event::seat::name)->str(0), "velmora");
    // The mask is built from the per-seat capability bits the client learned; OR-ing Keyboard
    // first does not change the order in which the bind is decoded below.
    const uint64_t mask = bound.client.capability(bound.client_seat, Interface::Keyboard) |
                          bound.client.capability(bound.client_seat, Interface::PointerAbsolute);
    ASSERT_TRUE(bound.client.bind(bound.client_seat, mask));
    bound.pump();
    ASSERT_EQ(bound.requests.size(), 1u);
    ASSERT_TRUE(bound.requests[0].is(Interface::Seat, request::seat::bind));
    // capabilities decodes the mask back into interfaces in a fixed order, here PointerAbsolute
    // before Keyboard.
    EXPECT_EQ(Connection::capabilities(bound.requests[0].u64(0)),
              (std::vector<Interface>{Interface::PointerAbsolute, Interface::Keyboard}));
}

TEST(Device, ArrivesWithNameTypeInterfacesInOrderRegionsDoneAndResumed) {
    Bound bound;
    // Only events past this index belong to the new device.
    const size_t from = bound.events.size();
    // Two regions, so two ei_device.region events arrive, in the order given; the second, with
    // scale 2, is checked in text form below.
    const Region regions[] = {{1920, 0, 1280, 800, 1.0f}, {0, 200, 1920, 1080, 2.0f}};
    const uint64_t device = bound.device("absolute pointer", absolute_kind, regions);
    EXPECT_EQ(bound.event_names(from),
              (std::vector<std::string>{"ei_seat.device", "ei_device.name", "ei_device.device_type",
                                        "ei_device.interface", "ei_device.interface", "ei_device.interface",
                                        "ei_device.region", "ei_device.region", "ei_device.done",
                                        "ei_device.resumed"}));
    EXPECT_EQ(bound.events[from + 1].str(0), "absolute pointer");
    EXPECT_EQ(bound.events[from + 2].u32(0), static_cast<uint32_t>(DeviceType::Virtual));
    // Interface events carry the protocol name in argument 1, and their order follows
    // absolute_kind.
    EXPECT_EQ(bound.events[from + 3].str(1), "ei_pointer_absolute");
    EXPECT_EQ(bound.events[from + 4].str(1), "ei_scroll");
    EXPECT_EQ(bound.events[from + 5].str(1), "ei_button");
    // describe prints the float scale 2.0 as 2.
    EXPECT_EQ(describe(bound.events[from + 7], false), "ei_device.region(0, 200, 1920, 1080, 2)");
    // Serials grow from the connection's 1, one for each event that carries one.
    EXPECT_EQ(bound.events.back().u32(0), 2u);
    // The client holds an interface object only for interfaces the device offered.
    EXPECT_NE(bound.client.interface_object(device, Interface::Scroll), 0u);
    EXPECT_EQ(bound.client.interface_object(device, Interface::Keyboard), 0u);
}

TEST(Device, ReleasedByTheClientIsDestroyedAndTakesNoMoreEvents) {
    Bound bound(ContextType::Receiver);
    const uint64_t device = bound.device("pointer", pointer_kind);
    const size_t from = bound.events.size();
    ASSERT_TRUE(bound.client.release(device));
    bound.pump();
    ASSERT_EQ(bound.requests.size(), 1u);
    EXPECT_TRUE(bound.requests[0].is(Interface::Device, request::device::release));
    // Its three interfaces go first, then the device itself.
    EXPECT_EQ(bound.event_names(from).size(), 4u);
    EXPECT_EQ(bound.event_names(from).back(), "ei_device.destroyed");
    // After destruction both ends refuse motion on the old id instead of sending it.
    EXPECT_FALSE(bound.server.motion_relative(device, 1, 1));
    EXPECT_FALSE(bound.client.motion_relative(device, 1, 1));
}

TEST(Seat, ReleasedByTheClientTakesItsDevicesAlong) {
    Bound bound;
    const uint64_t pointer = bound.device("pointer", pointer_kind);
    const uint64_t keyboard = bound.device("keyboard", keyboard_kind);
    const size_t from = bound.events.size();
    // Releasing the seat is accepted with devices still on it; the server tears them down before
    // the seat.
    ASSERT_TRUE(bound.client.release(bound.client_seat));
    bound.pump();
    // Four interfaces, two devices, then the seat.
    EXPECT_EQ(bound.event_names(from).size(), 7u);
    EXPECT_EQ(bound.event_names(from).back(), "ei_seat.destroyed");
    // Both devices are gone at the client as well.
    EXPECT_EQ(bound.client.object(pointer), nullptr);
    EXPECT_EQ(bound.client.object(keyboard), nullptr);
    // A released seat takes no new devices, and add_device reports that with 0.
    EXPECT_EQ(bound.server.add_device(bound.seat, "keyboard", DeviceType::Virtual, keyboard_kind), 0u);
}

TEST(Describe, KeepsEveryMessageOnOneLine) {
    Message name{.object = 1, .interface = Interface::Device, .opcode = event::device::name, .args = {}};
    // Quote, newline and backslash in one string.
    name.args.emplace_back(std::string("a \"quoted\"\nname\\"));
    // describe escapes the quotes and the backslash with a backslash and the newline as \x0a, so
    // the output holds no line break.
    EXPECT_EQ(describe(name, false), R"(ei_device.name("a \"quoted\"\x0aname\\"))");
}

TEST(Device, RemovedByTheServerIsGoneAtTheClient) {
    Bound bound;
    const uint64_t device = bound.device("keyboard", keyboard_kind);
    // The server removes the device on its own; after the pump the client has no object for it and
    // refuses key events on it.
    bound.server.remove_device(device);
    bound.pump();
    EXPECT_EQ(bound.client.object(device), nullptr);
    EXPECT_FALSE(bound.client.key(device, 30, true));
}

TEST(Emulation, RequestsOfASenderArriveDecoded) {
    Bound bound;
    const uint64_t pointer = bound.device("pointer", pointer_kind);
    const uint64_t absolute = bound.device("absolute pointer", absolute_kind);
    const uint64_t keyboard = bound.device("keyboard", keyboard_kind);
    const uint64_t touch = bound.device("touchscreen", touch_kind);
    Client& c = bound.client;
    // One request per interface kind, all queued before a single pump, so they arrive in call
    // order.
    c.start_emulating(pointer, 1);
    c.motion_relative(pointer, 1.5f, -2.0f);
    c.motion_absolute(absolute, 640.0f, 400.0f);
    c.button(pointer, 272, true);
    c.scroll(pointer, 0.0f, 10.0f);
    c.scroll_discrete(pointer, 0, -120);
    c.scroll_stop(pointer, true, true, true);
    c.key(keyboard, 30, true);
    c.touch_down(touch, 3, 10.0f, 20.0f);
    c.touch_cancel(touch, 3);
    c.frame(pointer, 123456);
    c.stop_emulating(pointer);
    bound.pump();
    std::vector<std::string> lines;
    for (const Message& request : bound.requests) lines.push_back(describe(request, true));
    // start_emulating, frame and stop_emulating carry the last serial the client saw from the
    // server, filled in by the client rather than passed by the caller.
    const std::string serial = std::to_string(bound.server.last_serial());
    // Booleans print as 1, and floats print without trailing zeros, e.g. 1.5 and -2.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ei_device.start_emulating(" + serial + ", 1)", "ei_pointer.motion_relative(1.5, -2)",
                         "ei_pointer_absolute.motion_absolute(640, 400)", "ei_button.button(272, 1)",
                         "ei_scroll.scroll(0, 10)", "ei_scroll.scroll_discrete(0, -120)",
                         "ei_scroll.scroll_stop(1, 1, 1)", "ei_keyboard.key(30, 1)",
                         "ei_touchscreen.down(3, 10, 20)", "ei_touchscreen.cancel(3)",
                         "ei_device.frame(" + serial + ", 123456)", "ei_device.stop_emulating(" + serial + ")"}));
    EXPECT_FALSE(bound.server_error);
}

TEST(Emulation, EventsForAReceiverArriveWithTheKeymapDescriptor) {
    Bound bound(ContextType::Receiver);
    const uint64_t pointer = bound.device("pointer", pointer_kind);
    const uint64_t keyboard = bound.device("keyboard", keyboard_kind);
    const size_t from = bound.events.size();
    const std::string text = "xkb_keymap { };";
    // The keymap travels as a file descriptor: a memfd holds the text, and the descriptor is moved
    // into the call so the connection owns it.
    OwnedFd keymap(::memfd_create("keymap", MFD_CLOEXEC));
    ASSERT_EQ(::write(keymap.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    Connection& s = bound.server;
    // The size is given in bytes, 15 for this text.
    ASSERT_TRUE(s.keymap(keyboard, std::move(keymap), static_cast<uint32_t>(text.size())));
    s.start_emulating(pointer, 7);
    ASSERT_TRUE(s.motion_relative(pointer, -3.0f, 4.0f));
    ASSERT_TRUE(s.button(pointer, 273, false));
    ASSERT_TRUE(s.key(keyboard, 30, true));
    ASSERT_FALSE(s.key(pointer, 30, true));  // the pointer has no keyboard
    s.frame(pointer, 99);
    bound.pump();
    ASSERT_EQ(bound.event_names(from),
              (std::vector<std::string>{"ei_keyboard.keymap", "ei_device.start_emulating",
                                        "ei_pointer.motion_relative", "ei_button.button", "ei_keyboard.key",
                                        "ei_device.frame"}));
    Message& received = bound.events[from];
    // Argument 0 is the keymap type and argument 2 the descriptor, which take_fd moves out of the
    // message.
    EXPECT_EQ(received.u32(0), static_cast<uint32_t>(KeymapType::Xkb));
    OwnedFd fd = received.take_fd(2);
    std::string read_back(text.size(), '\0');
    // Reads from offset 0 with pread, because the received descriptor can share the file offset
    // that the write above left at the end.
    ASSERT_EQ(::pread(fd.get(), read_back.data(), read_back.size(), 0), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(read_back, text);
    // Argument 1 of start_emulating is the sequence the server passed, 7.
    EXPECT_EQ(bound.events[from + 1].u32(1), 7u);
    EXPECT_EQ(describe(bound.events[from + 2], false), "ei_pointer.motion_relative(-3, 4)");
}

TEST(Disconnection, ReachesTheClientWithReasonAndExplanation) {
    Bound bound;
    bound.server.disconnect(DisconnectReason::Disconnected, "the session closed");
    bound.pump();
    const Message* disconnected = bound.last_event(Interface::Connection, event::connection::disconnected);
    ASSERT_NE(disconnected, nullptr);
    // The disconnected event carries the server's latest serial, then the reason, then the
    // explanation text.
    EXPECT_EQ(disconnected->u32(0), bound.server.last_serial());
    EXPECT_EQ(disconnected->u32(1), static_cast<uint32_t>(DisconnectReason::Disconnected));
    EXPECT_EQ(disconnected->str(2), "the session closed");
    EXPECT_EQ(bound.client.state(), Client::State::Disconnected);
    EXPECT_EQ(bound.server.state(), Connection::State::Disconnected);
}

TEST(Disconnection, ByTheClientEndsTheServersEnd) {
    Bound bound;
    // The client's disconnect goes out as a request, and once it arrives the server's end is
    // disconnected too.
    bound.client.disconnect();
    bound.pump();
    ASSERT_EQ(bound.requests.size(), 1u);
    EXPECT_TRUE(bound.requests[0].is(Interface::Connection, request::connection::disconnect));
    EXPECT_EQ(bound.server.state(), Connection::State::Disconnected);
}

TEST(Objects, AnUnknownObjectIsToldBackAndTheConnectionStays) {
    Bound bound;
    // Builds a message by hand for an id 999 past the first server id, which no object holds, with
    // opcode 1 and two float arguments.
    Out stray(first_server_id + 999, 1);
    stray.f32(1).f32(2);
    const uint32_t length = static_cast<uint32_t>(stray.bytes.size());
    // The length field at byte 8 is only known after the arguments are appended, so it is patched
    // in afterwards; the write then puts the raw bytes on the client's socket directly.
    std::memcpy(stray.bytes.data() + 8, &length, 4);
    ASSERT_EQ(::write(bound.client.fd(), stray.bytes.data(), stray.bytes.size()), static_cast<ssize_t>(length));
    bound.pump();
    const Message* invalid = bound.last_event(Interface::Connection, event::connection::invalid_object);
    ASSERT_NE(invalid, nullptr);
    // Argument 1 names the offending id; the server reports no error and stays connected.
    EXPECT_EQ(invalid->u64(1), first_server_id + 999);
    EXPECT_FALSE(bound.server_error);
    EXPECT_EQ(bound.server.state(), Connection::State::Connected);
}

TEST(Objects, ARoundTripIsAnsweredAndAPingIsReturned) {
    Bound bound;
    // Both sides start a round trip before a single pump: the client's sync returns a callback id,
    // and the server's ping returns an object the client must answer with done.
    const uint64_t callback = bound.client.sync();
    const uint64_t ping = bound.server.ping();
    bound.pump();
    const Message* done = bound.last_event(Interface::Callback, event::callback::done);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->object, callback);
    // The callback object no longer exists at the client once done has arrived.
    EXPECT_EQ(bound.client.object(callback), nullptr);
    ASSERT_EQ(bound.requests.size(), 1u);
    EXPECT_TRUE(bound.requests[0].is(Interface::Pingpong, request::pingpong::done));
    EXPECT_EQ(bound.requests[0].object, ping);
}

TEST(SendQueue, KeepsWhatTheSocketDoesNotTakeUntilTheClientReads) {
    Bound bound(ContextType::Receiver);
    const uint64_t pointer = bound.device("pointer", pointer_kind);
    const size_t from = bound.events.size();
    constexpr int count = 100000;  // far beyond a socket buffer
    for (int i = 0; i < count; ++i) bound.server.motion_relative(pointer, 1.0f, 0.0f);
    // Flush succeeds while data is still pending, so the part the socket did not take is kept
    // queued rather than dropped or failed.
    ASSERT_TRUE(bound.server.flush().ok());
    EXPECT_TRUE(bound.server.has_pending());
    bound.pump();
    EXPECT_FALSE(bound.server.has_pending());
    // Every one of the 100000 events reaches the client once it reads.
    EXPECT_EQ(bound.events.size() - from, static_cast<size_t>(count));
}

TEST(SendQueue, OfAClientThatStopsReadingFailsInsteadOfGrowing) {
    Bound bound(ContextType::Receiver);
    const uint64_t pointer = bound.device("pointer", pointer_kind);
    // Each step counts 24 bytes per motion event, so the loop queues more than twice
    // max_queued_size; nothing is pumped, so the client never reads.
    for (size_t sent = 0; sent <= max_queued_size * 2; sent += 24) bound.server.motion_relative(pointer, 1.0f, 0.0f);
    const auto flushed = bound.server.flush();
    ASSERT_FALSE(flushed.ok());
    // The failure names its cause, and a later dispatch reports an Io error too.
    EXPECT_NE(flushed.error().text.find("stopped reading"), std::string::npos);
    const Connection::Dispatched after = bound.server.dispatch();
    ASSERT_TRUE(after.error);
    EXPECT_EQ(after.error->kind, Error::Kind::Io);
}

TEST(SendQueue, OfAClientThatFloodsRequestsUnreadEndsOnceWithTheReason) {
    Bound bound;
    const size_t from = bound.events.size();
    std::optional<Error> error;
    size_t syncs = 0;
    // Round trips whose answers the client never reads, until the server's queue overflows.
    for (int round = 0; round < 2000 && !error; ++round) {
        for (int i = 0; i < 500; ++i, ++syncs) bound.client.sync();
        (void)bound.client.flush();
        error = bound.server.dispatch().error;
        (void)bound.server.flush();
    }
    ASSERT_TRUE(error) << "never overflowed";
    EXPECT_EQ(error->kind, Error::Kind::Io);
    EXPECT_EQ(bound.server.state(), Connection::State::Disconnected);
    EXPECT_TRUE(bound.server.dispatch().error);
    // The server tried once and hangs up, as the compositor does, with the client's socket full.
    ASSERT_EQ(::shutdown(bound.server.fd(), SHUT_WR), 0);

    // Reading at last, the client finds whole messages and the reason at their end.
    for (int round = 0; round < 1000 && bound.client.state() != Client::State::Disconnected; ++round) {
        Client::Dispatched got = bound.client.dispatch();
        for (Client::Incoming& in : got.incoming)
            if (in.kind == Client::Incoming::Kind::Event) bound.events.push_back(std::move(in.event));
        ASSERT_FALSE(got.error && got.error->kind == Error::Kind::Protocol) << got.error->text;
    }
    size_t answered = 0;
    std::vector<const Message*> ends;
    for (size_t i = from; i < bound.events.size(); ++i) {
        if (bound.events[i].is(Interface::Callback, event::callback::done)) ++answered;
        if (bound.events[i].is(Interface::Connection, event::connection::disconnected)) ends.push_back(&bound.events[i]);
    }
    // Exactly one disconnected event, and it is the last one received.
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], &bound.events.back());
    // The reason is Transport, with the overflow cause in the text.
    EXPECT_EQ(ends[0]->u32(1), static_cast<uint32_t>(DisconnectReason::Transport));
    EXPECT_NE(ends[0]->str(2).find("stopped reading"), std::string::npos) << ends[0]->str(2);
    // Not every sync was answered, since answers past the overflow were never delivered.
    EXPECT_LT(answered, syncs);
    // At 24 bytes an answer, what was delivered stays within max_queued_size plus 1 MiB of slack.
    EXPECT_LE(answered * 24, max_queued_size + (1u << 20));
}

}  // namespace
}  // namespace velmora::eis

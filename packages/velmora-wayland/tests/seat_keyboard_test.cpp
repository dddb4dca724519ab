/*
 * Checks the seat's keyboard side from the client's view. It covers the keymap each keyboard is
 * sent, which must arrive as a sealed file, what enter, key, modifiers and leave events carry and
 * to which client they go, and which key presses and releases the seat refuses. Each test binds
 * seats and Keyboard recorders on TestClients, drives the Seat through on_seat on the loop thread,
 * runs roundtrips so the events arrive, and then compares the logs. The last test builds its own
 * server and a seat without a keymap.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "seat_clients.hpp"

namespace velmora::wayland {
namespace {

using testing::Keyboard;
using testing::keymap_text;
using testing::ReceivedKeymap;
using testing::SeatTest;
using testing::TestClient;
using ::testing::ElementsAre;

// Key codes as the seat takes them and the logs print them; shift and key_a show up as 42 and 30
// in enter lists.
constexpr uint32_t shift = 42, key_a = 30, ctrl = 29, caps_lock = 58;
// The key states as the key events log them.
constexpr uint32_t pressed = 1, released = 0;

// Reads the keymap the way a client would, by mapping the descriptor for its advertised size; a
// failed map returns a marker text that matches no keymap.
std::string contents(const ReceivedKeymap& keymap) {
    void* mapped = mmap(nullptr, keymap.size, PROT_READ, MAP_PRIVATE, keymap.fd, 0);
    if (mapped == MAP_FAILED) return "(cannot map)";
    std::string text(static_cast<const char*>(mapped), keymap.size);
    munmap(mapped, keymap.size);
    return text;
}

// Tells whether two descriptors share a file; a failed fstat leaves the zeroed status and returns
// 0.
ino_t inode(int fd) {
    struct stat status {};
    fstat(fd, &status);
    return status.st_ino;
}

// The size counts a NUL after the text, so a 100-character keymap is sent as 101 bytes; the file
// must refuse writing, shrinking and growing, and the failing pwrite confirms that from the client
// side.
void expect_sealed_keymap(const ReceivedKeymap& keymap, const std::string& text) {
    EXPECT_EQ(keymap.format, VELMORA_WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1);
    EXPECT_EQ(keymap.size, text.size() + 1);
    EXPECT_EQ(contents(keymap), text + '\0');
    const int seals = fcntl(keymap.fd, F_GET_SEALS);
    // Other seals may be present; only these three are required.
    EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW);
    EXPECT_EQ(pwrite(keymap.fd, "x", 1, 0), -1) << "a client cannot change the keymap";
}

TEST_F(SeatTest, KeyboardsGetTheSealedKeymapAndTheRepeatTheirVersionKnows) {
    TestClient client(tasks, server.display());
    // Both keyboards belong to one client, through seats bound at versions 3 and 9.
    Keyboard old_keyboard(bind_seat(client, 3));
    Keyboard keyboard(bind_seat(client, 9));
    ASSERT_TRUE(client.roundtrip());

    ASSERT_EQ(keyboard.keymaps.size(), 1u);
    expect_sealed_keymap(keyboard.keymaps[0], keymap_text("us"));
    EXPECT_EQ(keyboard.log.back(), "repeat_info 25 200");
    EXPECT_EQ(old_keyboard.log.size(), 1u) << "repeat_info is new in version 4";
}

TEST_F(SeatTest, AReplacedKeymapReachesEveryKeyboardInAFreshFile) {
    TestClient first(tasks, server.display());
    TestClient second(tasks, server.display());
    // Two keyboards on the focused client and one on the other, so the new keymap must reach every
    // keyboard, not one per client.
    Keyboard a(bind_seat(first));
    Keyboard b(bind_seat(first));
    Keyboard c(bind_seat(second));
    wl_surface* surface = first.surface();
    wl_resource* focus = first.server_object(surface);
    // The roundtrip makes the second client's keyboard known to the server before the replacement,
    // so it too receives the old keymap and then the new one.
    ASSERT_TRUE(second.roundtrip());
    on_seat([&](Seat& s) {
        s.set_keyboard_focus(focus);
        s.key(shift, true, 1);
    });

    const std::string german = keymap_text("de");
    // ok() is true only if the German keymap was accepted.
    ASSERT_TRUE(on_seat([&](Seat& s) { return s.set_keymap(german).ok(); }));
    ASSERT_TRUE(first.roundtrip());
    ASSERT_TRUE(second.roundtrip());

    for (Keyboard* keyboard : {&a, &b, &c}) {
        ASSERT_EQ(keyboard->keymaps.size(), 2u);
        expect_sealed_keymap(keyboard->keymaps[1], german);
        // A different inode shows the new keymap came in a new file rather than the old one being
        // rewritten.
        EXPECT_NE(inode(keyboard->keymaps[1].fd), inode(keyboard->keymaps[0].fd));
    }
    // The focused client learns the modifiers again, which the held Shift keeps.
    EXPECT_EQ(a.log.back(), "modifiers 1 0 0 0");
    // The unfocused client gets the keymap but no modifiers after it; the size is the text plus
    // its NUL.
    EXPECT_EQ(c.log.back(), "keymap 1 " + std::to_string(german.size() + 1));

    // A rejected keymap must leave the held Shift counted as depressed.
    EXPECT_FALSE(on_seat([](Seat& s) { return s.set_keymap("not a keymap").ok(); }));
    EXPECT_EQ(on_seat([](Seat& s) { return s.modifiers(); }).depressed, 1u) << "the keymap in use stays";
}

TEST_F(SeatTest, EnterCarriesTheHeldKeysAndTheModifiers) {
    TestClient client(tasks, server.display());
    Keyboard keyboard(bind_seat(client));
    wl_surface* surface = client.surface();
    wl_resource* focus = client.server_object(surface);
    on_seat([](Seat& s) {
        // Keys pressed with no focus are held by the seat and reported at the next enter in press
        // order, here [42,30].
        s.key(shift, true, 1);
        s.key(key_a, true, 2);
    });
    std::vector<wl_resource*> told;
    on_seat([&](Seat& s) {
        // The handler records each focus change the seat reports.
        s.set_handlers({.keyboard_focused = [&](wl_resource* surface) { told.push_back(surface); }});
        s.set_keyboard_focus(focus);
        // Setting the same focus again must send no second enter and call no handler.
        s.set_keyboard_focus(focus);
    });
    ASSERT_TRUE(client.roundtrip());

    // The first two events come when the keyboard is made, and the enter and modifiers come when
    // the focus arrives.
    EXPECT_THAT(keyboard.log, ElementsAre("keymap 1 " + std::to_string(keymap_text("us").size() + 1),
                                          "repeat_info 25 200", "enter [42,30]", "modifiers 1 0 0 0"));
    // The serial the client saw on enter is the one the seat reports.
    EXPECT_EQ(on_seat([](Seat& s) { return s.keyboard_enter_serial(); }), keyboard.serial);
    EXPECT_THAT(told, ElementsAre(focus)) << "focusing the focus again does nothing";
}

TEST_F(SeatTest, KeysAndModifiersReachOnlyTheFocusedClient) {
    TestClient first(tasks, server.display());
    TestClient second(tasks, server.display());
    Keyboard a(bind_seat(first));
    Keyboard b(bind_seat(second));
    wl_surface* surface_a = first.surface();
    wl_resource* focus_a = first.server_object(surface_a);
    wl_surface* surface_b = second.surface();
    wl_resource* focus_b = second.server_object(surface_b);
    on_seat([&](Seat& s) { s.set_keyboard_focus(focus_a); });
    ASSERT_TRUE(first.roundtrip());
    ASSERT_TRUE(second.roundtrip());
    // The logs are cleared so only the events below are compared.
    a.log.clear();
    b.log.clear();

    on_seat([&](Seat& s) {
        s.key(shift, true, 10);
        s.key(key_a, true, 11);
        s.key(key_a, false, 12);
        // Moving the focus while Shift is held sends leave to the first client, and to the second
        // an enter listing only Shift followed by its modifiers; the leave brings no modifiers
        // event.
        s.set_keyboard_focus(focus_b);
        s.key(shift, false, 13);
    });
    ASSERT_TRUE(first.roundtrip());
    ASSERT_TRUE(second.roundtrip());

    // A modifiers event follows each press or release of Shift but not those of key_a.
    EXPECT_THAT(a.log, ElementsAre(testing::line("key", 10, shift, pressed), "modifiers 1 0 0 0",
                                   testing::line("key", 11, key_a, pressed), testing::line("key", 12, key_a, released),
                                   "leave"));
    EXPECT_THAT(b.log, ElementsAre("enter [42]", "modifiers 1 0 0 0", testing::line("key", 13, shift, released),
                                   "modifiers 0 0 0 0"));
}

TEST_F(SeatTest, KeysThatCannotHappenAreDropped) {
    TestClient client(tasks, server.display());
    Keyboard keyboard(bind_seat(client));
    wl_surface* surface = client.surface();
    wl_resource* focus = client.server_object(surface);
    on_seat([&](Seat& s) { s.set_keyboard_focus(focus); });
    ASSERT_TRUE(client.roundtrip());
    keyboard.log.clear();

    // Each row gives a key, whether it is pressed or released, and whether the seat must accept
    // it.
    struct Case {
        uint32_t code;
        bool pressed;
        bool taken;
    };
    const Case cases[] = {
        {key_a, false, false},  // never pressed
        {key_a, true, true},
        {key_a, true, false},   // already down
        {key_a, false, true},
        {key_a, false, false},  // released twice
    };
    // All at time 5; a refused key is not sent, so only the accepted press and release reach the
    // client.
    for (const Case& c : cases)
        EXPECT_EQ(on_seat([&](Seat& s) { return s.key(c.code, c.pressed, 5); }), c.taken)
            << c.code << (c.pressed ? " pressed" : " released");
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(keyboard.log, ElementsAre(testing::line("key", 5, key_a, pressed), testing::line("key", 5, key_a, released)));
}

// Every held key goes into one enter, which must still fit in a message of the wire.
TEST_F(SeatTest, TheSeatHoldsNoMoreKeysThanAnEnterCanName) {
    TestClient client(tasks, server.display());
    Keyboard keyboard(bind_seat(client));
    wl_surface* surface = client.surface();
    wl_resource* focus = client.server_object(surface);
    // Codes from 100 up to 100 + most_held_keys - 1 fill the seat, so past is the first code
    // refused.
    const uint32_t past = 100 + static_cast<uint32_t>(most_held_keys);
    on_seat([&](Seat& s) {
        for (uint32_t code = 100; code < past; ++code) EXPECT_TRUE(s.key(code, true, 1)) << code;
        EXPECT_FALSE(s.key(past, true, 1));
        // The focus comes after the keys, so the enter must carry every held code at once, and the
        // roundtrip proves the message was delivered.
        s.set_keyboard_focus(focus);
    });
    ASSERT_TRUE(client.roundtrip()) << "the enter reached the client";
    std::string held;
    // The expected list is rebuilt from the same range, comma-separated like keys_of.
    for (uint32_t code = 100; code < past; ++code) held += (held.empty() ? "" : ",") + std::to_string(code);
    EXPECT_THAT(keyboard.log, ::testing::Contains("enter [" + held + "]"));

    // A released key makes room again.
    on_seat([&](Seat& s) {
        // Releasing 100 frees one place, so past is taken and sent as an ordinary key at time 3.
        EXPECT_TRUE(s.key(100, false, 2));
        EXPECT_TRUE(s.key(past, true, 3));
    });
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(keyboard.log.back(), testing::line("key", 3, past, pressed));
}

TEST_F(SeatTest, ReleasingTheKeysGivesEachItsOwnSerialAndOneTime) {
    TestClient client(tasks, server.display());
    Keyboard keyboard(bind_seat(client));
    wl_surface* surface = client.surface();
    wl_resource* focus = client.server_object(surface);
    on_seat([&](Seat& s) {
        // Pressed before the focus, so the client learns of them only from the enter.
        for (uint32_t code : {ctrl, key_a, caps_lock}) s.key(code, true, 1);
        s.set_keyboard_focus(focus);
    });
    ASSERT_TRUE(client.roundtrip());
    keyboard.log.clear();

    EXPECT_EQ(on_seat([](Seat& s) { return s.modifier_keys(); }), (ModifierKeys{.ctrl = true}))
        << "caps lock is no shortcut modifier";
    // release_keys releases every held key, all with time 77, in the order they were pressed.
    on_seat([](Seat& s) { s.release_keys(77); });
    ASSERT_TRUE(client.roundtrip());

    // A modifiers event follows the ctrl and caps lock releases but not key_a's, and the locked
    // field stays non-zero after caps lock's key is up.
    EXPECT_THAT(keyboard.log,
                ElementsAre(testing::line("key", 77, ctrl, released), "modifiers 2 0 2 0",
                            testing::line("key", 77, key_a, released), testing::line("key", 77, caps_lock, released),
                            "modifiers 0 0 2 0"));
    // Each release gets its own serial, increasing in send order.
    ASSERT_EQ(keyboard.key_serials.size(), 3u);
    EXPECT_LT(keyboard.key_serials[0], keyboard.key_serials[1]);
    EXPECT_LT(keyboard.key_serials[1], keyboard.key_serials[2]);
    // Afterwards the seat holds no keys and reports no modifier keys.
    EXPECT_TRUE(on_seat([](Seat& s) { return s.held_keys(); }).empty());
    EXPECT_EQ(on_seat([](Seat& s) { return s.modifier_keys(); }), ModifierKeys{});
}

TEST_F(SeatTest, AFocusedSurfaceThatGoesTakesTheFocusWithIt) {
    TestClient client(tasks, server.display());
    Keyboard keyboard(bind_seat(client));
    wl_surface* surface = client.surface();
    wl_resource* focus = client.server_object(surface);
    on_seat([&](Seat& s) { s.set_keyboard_focus(focus); });
    // The focused surface is destroyed from the client side; the seat must drop the focus on its
    // own.
    wl_surface_destroy(client.forget(surface));
    ASSERT_TRUE(client.roundtrip());

    EXPECT_EQ(on_seat([](Seat& s) { return s.keyboard_focus(); }), nullptr);
    // The key is still taken as held even though nothing is focused.
    EXPECT_TRUE(on_seat([](Seat& s) { return s.key(key_a, true, 1); }));
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(keyboard.log.back(), "modifiers 0 0 0 0") << "no leave for a gone surface, no key for nobody";
}

TEST_F(SeatTest, ANewKeyboardOfTheFocusedClientEntersAtOnce) {
    TestClient client(tasks, server.display());
    velmora_wl_seat* bound = bind_seat(client);
    wl_surface* surface = client.surface();
    wl_resource* focus = client.server_object(surface);
    on_seat([&](Seat& s) {
        s.key(key_a, true, 1);
        s.set_keyboard_focus(focus);
    });
    // The keyboard is created only after the focus was set on its client's surface.
    Keyboard keyboard(bound);
    ASSERT_TRUE(client.roundtrip());
    // Index 2: the keymap and repeat_info come first, then the enter listing the held key_a.
    EXPECT_EQ(keyboard.log.at(2), "enter [30]");
    EXPECT_EQ(keyboard.serial, on_seat([](Seat& s) { return s.keyboard_enter_serial(); }));
}

TEST_F(SeatTest, TheSeatHasNoTouchScreen) {
    TestClient client(tasks, server.display());
    // The seat offers no touch capability, so asking for a touch device is a protocol error on
    // wl_seat.
    client.adopt(velmora_wl_seat_get_touch(bind_seat(client)));
    EXPECT_FALSE(client.roundtrip());
    EXPECT_EQ(client.protocol_error(),
              std::make_pair(std::string("wl_seat"), uint32_t{VELMORA_WL_SEAT_ERROR_MISSING_CAPABILITY}));
}

// Uses its own server, because SeatTest always gives the seat the us keymap.
TEST(SeatKeymap, WithoutAKeymapKeyboardsAreToldThereIsNone) {
    testing::TestServer server;
    testing::LoopTasks tasks(server.display());
    // Default SeatSettings carry no keymap.
    auto seat = testing::made(Seat::create(server.display(), SeatSettings{}));
    server.start();
    TestClient client(tasks, server.display());
    Keyboard keyboard(client.bind<velmora_wl_seat>(velmora_wl_seat_interface, 9));
    ASSERT_TRUE(client.roundtrip());
    ASSERT_EQ(keyboard.keymaps.size(), 1u);
    EXPECT_EQ(keyboard.keymaps[0].format, VELMORA_WL_KEYBOARD_KEYMAP_FORMAT_NO_KEYMAP);
    EXPECT_EQ(keyboard.keymaps[0].size, 0u);
    // Even without a keymap a descriptor is sent, and F_GETFD succeeds on it, so it is open and
    // left for the Keyboard destructor to close.
    EXPECT_GE(fcntl(keyboard.keymaps[0].fd, F_GETFD), 0);
    // Stopped by hand, as this test has no fixture TearDown.
    server.stop();
}

}  // namespace
}  // namespace velmora::wayland

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "seat_clients.hpp"
#include "velmora/wayland/activation.hpp"
#include "velmora/wayland/serials.hpp"
#include "velmora/wayland/shell_handler.hpp"
#include "xdg-activation-v1-client-protocol.h"

namespace velmora::wayland {
namespace {

using testing::Keyboard;
using testing::Pointer;
using testing::SeatTest;
using testing::TestClient;
using Clock = std::chrono::steady_clock;

class Activations : public ShellHandler {
public:
    void activation_requested(Surface& surface, const ActivationToken& token) override {
        std::lock_guard lock(mutex);
        asked.push_back({wl_resource_get_id(surface.resource()), token});
    }
    std::mutex mutex;
    std::vector<std::pair<uint32_t, ActivationToken>> asked;
};

class ActivationTest : public SeatTest {
protected:
    void prepare() override {
        activation.emplace(xdg_activation_global(server.display()));
        set_shell_handler(server.display(), &handler);
    }
    void TearDown() override {
        SeatTest::TearDown();
        set_shell_handler(server.display(), nullptr);
    }

    // The token the client gets for this serial (none: no set_serial).
    std::string token_for(TestClient& client, velmora_wl_seat* seat, std::optional<uint32_t> serial) {
        auto* manager = client.bind<xdg_activation_v1>(xdg_activation_v1_interface, 1);
        xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(manager);
        static const xdg_activation_token_v1_listener listener = {
            .done = [](void* data, xdg_activation_token_v1*,
                       const char* text) { *static_cast<std::string*>(data) = text; },
        };
        std::string text;
        xdg_activation_token_v1_add_listener(token, &listener, &text);
        if (serial) xdg_activation_token_v1_set_serial(token, *serial, reinterpret_cast<wl_seat*>(seat));
        xdg_activation_token_v1_set_app_id(token, "org.example.App");
        xdg_activation_token_v1_commit(token);
        client.roundtrip();
        xdg_activation_token_v1_destroy(token);
        xdg_activation_v1_destroy(client.forget(manager));
        return text;
    }
    void activate(TestClient& client, const std::string& token, wl_surface* surface) {
        auto* manager = client.bind<xdg_activation_v1>(xdg_activation_v1_interface, 1);
        xdg_activation_v1_activate(manager, token.c_str(), surface);
        xdg_activation_v1_destroy(client.forget(manager));
        client.roundtrip();
    }

    std::optional<Global> activation;
    Activations handler;
};

TEST_F(ActivationTest, ATokenKnowsWhetherItsSerialWasAPressSentToItsOwnClient) {
    TestClient client(tasks, server.display());
    TestClient other(tasks, server.display());
    velmora_wl_seat* seat = bind_seat(client);
    Keyboard keyboard(seat);
    Pointer pointer(seat);
    Keyboard others_keyboard(bind_seat(other));
    wl_surface* surface = client.surface();
    wl_resource* focus = client.server_object(surface);
    wl_resource* others_focus = other.server_object(other.surface());

    on_seat([&](Seat& s) {
        s.set_keyboard_focus(focus);
        s.key(30, true, 1);
        s.key(30, false, 2);
        s.motion(PointerFocus{focus, 0, 0}, 5, 5, 3);
        s.button(272, true, 4);
        s.set_keyboard_focus(others_focus);
        s.key(31, true, 5);
    });
    ASSERT_TRUE(client.roundtrip());
    ASSERT_TRUE(other.roundtrip());
    ASSERT_EQ(keyboard.key_serials.size(), 2u);
    ASSERT_EQ(others_keyboard.key_serials.size(), 1u);
    const uint32_t key_press = keyboard.key_serials[0], key_release = keyboard.key_serials[1];
    const uint32_t button_press = key_release + 2;  // after the pointer's enter
    const uint32_t others_press = others_keyboard.key_serials[0];

    struct Case {
        const char* what;
        std::optional<uint32_t> serial;
        bool own_press;
    };
    for (const Case& c : {Case{"its key press", key_press, true}, Case{"its button press", button_press, true},
                          Case{"a release", key_release, false}, Case{"another client's press", others_press, false},
                          Case{"no serial", std::nullopt, false}}) {
        const std::string token = token_for(client, seat, c.serial);
        activate(client, token, surface);
        std::lock_guard lock(handler.mutex);
        ASSERT_FALSE(handler.asked.empty()) << c.what;
        EXPECT_EQ(handler.asked.back().first, wl_proxy_get_id(reinterpret_cast<wl_proxy*>(surface))) << c.what;
        EXPECT_EQ(handler.asked.back().second.serial, c.serial) << c.what;
        EXPECT_EQ(handler.asked.back().second.serial_is_its_own_press, c.own_press) << c.what;
        EXPECT_FALSE(handler.asked.back().second.minted) << c.what;
        handler.asked.clear();
    }

    // A press the seat no longer keeps among its latest counts no more.
    on_seat([&](Seat& s) {
        s.set_keyboard_focus(focus);
        for (uint32_t key = 2; key < 8; ++key) s.key(key, true, 10);
    });
    EXPECT_FALSE(on_seat([&](Seat& s) { return s.recent_press(wl_resource_get_client(focus), key_press); }));
}

TEST_F(ActivationTest, ATokenIsGoodForOneActivationAndUnknownOnesDoNothing) {
    TestClient client(tasks, server.display());
    wl_surface* surface = client.surface();
    const std::string token = token_for(client, bind_seat(client), std::nullopt);
    EXPECT_EQ(token.size(), 32u);
    activate(client, token, surface);
    activate(client, token, surface);
    activate(client, "not-a-token", surface);
    std::lock_guard lock(handler.mutex);
    EXPECT_EQ(handler.asked.size(), 1u);
}

TEST_F(ActivationTest, ACommittedTokenTakesNoMoreRequests) {
    TestClient client(tasks, server.display());
    auto* manager = client.bind<xdg_activation_v1>(xdg_activation_v1_interface, 1);
    xdg_activation_token_v1* token = client.adopt(xdg_activation_v1_get_activation_token(manager));
    xdg_activation_token_v1_commit(token);
    xdg_activation_token_v1_set_app_id(token, "late");
    EXPECT_FALSE(client.roundtrip());
    EXPECT_EQ(client.protocol_error(),
              std::pair(std::string("xdg_activation_token_v1"), uint32_t(XDG_ACTIVATION_TOKEN_V1_ERROR_ALREADY_USED)));
}

TEST(ActivationTokens, AreThirtyTwoLettersAndDigitsAndNeverRepeat) {
    std::set<std::string> seen;
    std::set<char> used;
    for (int i = 0; i < 200; ++i) {
        const std::string token = random_activation_token();
        ASSERT_EQ(token.size(), 32u);
        for (char c : token) {
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << token;
            used.insert(c);
        }
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(used.size(), 62u) << "6400 draws reach every character";
}

TEST(ActivationTokens, UnusedTokensAreForgottenAfterAMinuteAndTheTableStaysBounded) {
    ActivationTokens tokens;
    const auto start = Clock::now();
    const std::string old = tokens.insert({.created = start});
    const std::string newer = tokens.insert({.created = start + std::chrono::seconds(30)});
    tokens.insert({.created = start + ActivationTokens::forgotten_after});
    EXPECT_FALSE(tokens.take(old)) << "forgotten once a minute old";
    EXPECT_TRUE(tokens.take(newer));

    for (size_t i = 0; i < ActivationTokens::most + 10; ++i)
        tokens.insert({.created = start + std::chrono::seconds(61) + std::chrono::microseconds(i)});
    EXPECT_EQ(tokens.size(), ActivationTokens::most);
}

TEST(Serials, CompareAcrossTheWrap) {
    struct Case {
        uint32_t serial, than;
        bool not_older;
    };
    for (const Case& c : {Case{5, 5, true}, Case{6, 5, true}, Case{5, 6, false}, Case{2, 4294967290u, true},
                          Case{4294967290u, 2, false}, Case{2147483646u, 0, true}, Case{2147483647u, 0, false}})
        EXPECT_EQ(serial_not_older(c.serial, c.than), c.not_older) << c.serial << " against " << c.than;
}

}  // namespace
}  // namespace velmora::wayland

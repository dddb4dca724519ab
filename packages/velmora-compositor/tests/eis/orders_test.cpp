// Orders through the event loop as the portal thread sends them, with the requests they cause
// written down instead of run: one emulation state per session, ending lets go, keysyms by the
// shell configuration's key table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "support/hub_fixture.hpp"
#include "velmora/compositor/eis/serve.hpp"
#include "velmora/config/shell_config.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::eis {
namespace {

namespace cr = client_request;
using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::IsEmpty;

// Carried out after the orders under test; its key ends a look.
constexpr std::uint64_t last_session = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t last_key = 0xffff;

ClientRequest key(std::uint32_t code, bool pressed) { return cr::Key{.keycode = code, .pressed = pressed}; }
ClientRequest button(std::uint32_t code, bool pressed) { return cr::PointerButton{.button = code, .pressed = pressed}; }
ClientRequest motion(std::string app_id, double x, double y) {
    return cr::PointerMotion{.app_id = std::move(app_id), .x = x, .y = y, .moved = true};
}
const ClientRequest leave = cr::PointerLeave{};

class EisOrders : public testing::HubFixture {
protected:
    EisOrders() {
        auto serving = serve(loop_, Surroundings{.desk = [this] { return desk_; },
                                                 .run = [this](ClientRequest request) { ran(std::move(request)); },
                                                 .hub = hub_});
        EXPECT_TRUE(serving.ok());
        serving_.emplace(std::move(serving).value());
    }

    void send(Order order) { EXPECT_TRUE(serving_->eis.send(std::move(order))); }

    // What the orders sent so far ran, once the loop carried them all out.
    std::vector<ClientRequest> carried_out() {
        send(order::Emulate{last_session, emulated::Key{last_key, true}});
        auto deadline = loop_.insert_timer(std::chrono::steady_clock::now() + std::chrono::seconds(10), [this](Instant) {
            ADD_FAILURE() << "the orders were not carried out";
            loop_.stop();
            return TimeoutAction::drop();
        });
        EXPECT_TRUE(loop_.run([] {}).ok());
        return std::exchange(ran_, {});
    }

    void ran(ClientRequest request) {
        if (request == key(last_key, true)) {
            loop_.stop();
            return;
        }
        // The seat's input path may look into the served table while requests run.
        table_was_free_.push_back(serving_->served->try_take().has_value());
        ran_.push_back(std::move(request));
    }

    desk::Desk desk_{.displays = {desk::Display{.x = 0, .y = 0, .width = 1920, .height = 1080}},
                     .windows = {desk::DeskWindow{.app_id = "term", .left = 0, .top = 0, .right = 1920, .bottom = 1080}}};
    std::optional<Serving> serving_;
    std::vector<ClientRequest> ran_;
    std::vector<bool> table_was_free_;
};

TEST_F(EisOrders, EachSessionEmulatesOnItsOwnAndItsEndLetsGoOfWhatItHeld) {
    const Eis copy = serving_->eis;
    EXPECT_EQ(serving_->eis.next_id(), 0u);
    EXPECT_EQ(copy.next_id(), 1u);

    send(order::Emulate{7, emulated::Motion{10, 0}});
    send(order::Emulate{7, emulated::Key{30, true}});
    send(order::Emulate{7, emulated::Button{272, true}});
    send(order::Emulate{8, emulated::Key{17, true}});
    EXPECT_THAT(carried_out(), ElementsAre(motion("term", 970, 540), key(30, true), button(272, true), key(17, true)));

    // A second end, and an end for nobody, find nothing.
    send(order::End{7});
    send(order::End{7});
    send(order::End{99});
    EXPECT_THAT(carried_out(), ElementsAre(key(30, false), button(272, false), leave));

    // Every event is placed on the desk as it is when the order is carried out.
    send(order::Emulate{8, emulated::Motion{0, 0}});
    EXPECT_THAT(carried_out(), ElementsAre(motion("term", 960, 540)));
    desk_.windows.clear();
    send(order::Emulate{8, emulated::Motion{1, 0}});
    EXPECT_THAT(carried_out(), ElementsAre(leave));

    send(order::End{8});
    EXPECT_THAT(carried_out(), ElementsAre(key(17, false)));
}

TEST_F(EisOrders, AServedClientsEndLetsGoOfItsInputWithTheTableGivenBack) {
    {
        auto table = serving_->served->take();
        Served& client = (*table)[5];
        client.input.translate(emulated::Key{42, true}, desk_);
    }
    send(order::End{5});
    EXPECT_THAT(carried_out(), ElementsAre(key(42, false)));
    EXPECT_THAT(table_was_free_, Each(true));
    EXPECT_THAT(*serving_->served->take(), IsEmpty());

    // Orders for clients that were never opened change nothing.
    send(order::Barriers{5, {Barrier{.id = 1, .line = 0, .from = 0, .to = 10, .edge = Edge::Left}}});
    send(order::Enable{5, true});
    send(order::Release{5});
    EXPECT_THAT(carried_out(), IsEmpty());
}

TEST_F(EisOrders, AKeysymIsTypedByTheKeyThatTypesItInTheShellsKeymap) {
    log::Capture logs;
    // No shell configuration yet: no key.
    send(order::Keysym{3, 0x61, true});
    EXPECT_THAT(carried_out(), IsEmpty());

    hub_->host.with([](Model& model) {
        model.shell_config.emplace(std::move(config::shell_config::keys(config::KeyboardConfig{})).value(), "{}");
    });
    send(order::Keysym{3, 0x61, true});  // a
    send(order::Keysym{3, 0x61, false});
    send(order::Keysym{3, 0x7e1, true});  // Greek alpha: no key of a US keyboard types it
    send(order::Keysym{3, 0x41, true});    // A, on the shifted level of the same key
    EXPECT_THAT(carried_out(), ElementsAre(key(30, true), key(30, false), key(30, true)));
    send(order::End{3});
    EXPECT_THAT(carried_out(), ElementsAre(key(30, false)));

    std::vector<std::string> keysyms;
    for (const auto& event : logs.events()) {
        if (event.message != "no key on this keyboard types an emulated keysym") continue;
        EXPECT_EQ(event.level, log::Level::Debug);
        EXPECT_EQ(event.target, "velmora_compositor::eis");
        ASSERT_EQ(event.fields.size(), 1u);
        EXPECT_EQ(event.fields[0].name, "keysym");
        keysyms.push_back(event.fields[0].value);
    }
    EXPECT_THAT(keysyms, ElementsAre("97", "2017"));
}

}  // namespace
}  // namespace velmora::compositor::eis

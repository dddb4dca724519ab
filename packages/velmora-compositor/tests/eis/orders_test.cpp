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

#include "eis/eis_fixture.hpp"
#include "velmora/config/shell_config.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::eis {
namespace {

namespace cr = client_request;
using testing::button;
using testing::key;
using testing::leave;
using testing::motion;
using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::IsEmpty;


class EisOrders : public testing::EisFixture {
protected:
    EisOrders() {
        desk_ = desk::Desk{.displays = {desk::Display{.x = 0, .y = 0, .width = 1920, .height = 1080}},
                           .windows = {desk::DeskWindow{.app_id = "term", .left = 0, .top = 0, .right = 1920, .bottom = 1080}}};
    }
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

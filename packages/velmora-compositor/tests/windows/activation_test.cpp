/*
 * Tests window activation through three entry points. activation::judge turns a token, the
 * keyboard's last enter serial and the current time into a verdict. activation::mint stores a
 * compositor-made token so that each new one voids the previous minted one. activation::activate,
 * given a hub, tells the shell to focus the window when the token is granted and marks it urgent
 * otherwise.
 */
#include "velmora/compositor/windows/activation.hpp"

#include <gtest/gtest.h>

#include "support/hub_fixture.hpp"

namespace velmora::compositor {
namespace {

using activation::Verdict;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Activation, GrantsOnlyFreshTokensOfTheUsersOwnRecentInput) {
    const auto now = Clock::now();
    // A minted token has no serial, so only its age counts: 9.999 s is granted, exactly 10 s is
    // already expired.
    const auto minted = [&](Clock::duration age) { return wayland::ActivationToken{.created = now - age, .minted = true}; };
    // A client's token, one second old by default, so only its serial and own-press flag decide.
    const auto asked = [&](std::optional<uint32_t> serial, bool own, Clock::duration age = seconds(1)) {
        return wayland::ActivationToken{.serial = serial, .serial_is_its_own_press = own, .created = now - age};
    };
    struct Case {
        const char* what;
        wayland::ActivationToken token;
        std::optional<uint32_t> last_enter;
        Verdict verdict;
    };
    // Serials wrap at 2^32, so a press with serial 2 after an enter at 4294967290 still counts as
    // later.
    const Case cases[] = {
        {"minted just now", minted(seconds(0)), std::nullopt, Verdict::Granted},
        {"minted almost ten seconds ago", minted(seconds(10) - milliseconds(1)), 7, Verdict::Granted},
        {"minted ten seconds ago", minted(seconds(10)), 7, Verdict::Expired},
        {"its press after the focus moved", asked(8, true), 7, Verdict::Granted},
        {"its press with the focus move's serial", asked(7, true), 7, Verdict::Granted},
        {"its press across the wrap", asked(2, true), 4294967290u, Verdict::Granted},
        {"its press before the focus moved", asked(6, true), 7, Verdict::BeforeTheKeyboardMoved},
        {"no keyboard focus ever", asked(8, true), std::nullopt, Verdict::BeforeTheKeyboardMoved},
        {"no serial", asked(std::nullopt, false), 7, Verdict::NoInputOfItsOwn},
        {"a serial it never got as a press", asked(8, false), 7, Verdict::NoInputOfItsOwn},
        {"its press, ten seconds ago", asked(8, true, seconds(10)), 7, Verdict::Expired},
    };
    for (const Case& c : cases) EXPECT_EQ(activation::judge(c.token, c.last_enter, now), c.verdict) << c.what;
}

TEST(Activation, ANewMintedTokenVoidsTheLastButNoClientsToken) {
    wayland::ActivationTokens tokens;
    // A client's token put in directly, which mint must never void.
    const std::string clients = tokens.insert({.serial = 3, .created = Clock::now()});
    const std::string first = activation::mint(tokens);
    const std::string second = activation::mint(tokens);
    // Minting `second` voided `first`, so taking it finds nothing.
    EXPECT_FALSE(tokens.take(first));
    const auto kept = tokens.take(second);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->minted);
    EXPECT_TRUE(tokens.take(clients));
}

class ActivationHub : public testing::HubFixture {};

TEST_F(ActivationHub, AGrantedTokenAsksTheShellToFocusARefusedOneMarksTheWindowUrgent) {
    const std::string id = hub_->host.with([](Model& model) {
        const std::string made = model.app_created(protocol::Owner{});
        model.app_mapped(made, host::Mapped{.size = {300, 200}});
        return made;
    });
    // Drains the messages from creating and mapping the window so the later checks see only
    // activation's.
    told();
    const wayland::ActivationToken fresh{.created = Clock::now(), .minted = true};
    // Eleven seconds is past the ten-second limit, so this token is refused.
    const wayland::ActivationToken stale{.created = Clock::now() - seconds(11), .minted = true};

    // No keyboard focus is needed here, since minted tokens are judged by age alone.
    activation::activate(*hub_, id, fresh, std::nullopt);
    EXPECT_EQ(told(), Messages{protocol::HostMessage(protocol::host::FocusRequested{id})});
    activation::activate(*hub_, id, stale, std::nullopt);
    EXPECT_EQ(told(), Messages{protocol::HostMessage(protocol::host::AppUrgent{id, true})});
    // A surface that is no window gets neither.
    activation::activate(*hub_, std::nullopt, fresh, std::nullopt);
    activation::activate(*hub_, std::nullopt, stale, std::nullopt);
    EXPECT_TRUE(told().empty());
}

}  // namespace
}  // namespace velmora::compositor

/*
 * Tests the portal registry, which holds open dialogs and running captures. add opens a dialog and
 * begin starts a capture, and both draw ids from one counter that starts at 1. Each entry stores a
 * label that comes back when it ends. answer checks the answer against the dialog's kind and
 * leaves the dialog open when it refuses. revise edits a waiting dialog in place, and end and
 * withdraw each act only on their own sort of entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "velmora/host/portals/registry.hpp"

namespace velmora::host::portals {
namespace {

using protocol::PortalAnswer;
using protocol::PortalKind;

// Replies and stop actions are plain labels here, so that the test sees which one came back.
using Registry = Portals<std::string, std::string>;

// An Access portal kind; in these tests only PortalAnswer::Access fits it.
PortalKind access() { return PortalKind::Access{}; }
// An app chooser whose choices decide which AppChooser answers fit; the other dialog fields stay
// empty.
PortalKind chooser(std::vector<std::string> choices) {
    return PortalKind::AppChooser{protocol::AppChooserDialog{std::move(choices), {}, {}, {}, {}}};
}

// The ids of the open dialogs in registry order, so a test can check which remain and how they are
// ordered; captures are not in items().
std::vector<std::uint32_t> ids(const Registry& registry) {
    std::vector<std::uint32_t> out;
    for (const auto& item : registry.items()) out.push_back(item.id);
    return out;
}

TEST(PortalRegistry, DialogsAndCapturesShareOneCounterAndKeepTheirOrder) {
    Registry registry;
    EXPECT_TRUE(registry.items().empty());
    // The capture takes id 2 between the dialogs, so dialogs and captures draw from the same
    // counter: 1, 2, 3, 4.
    EXPECT_EQ(registry.add("a", std::nullopt, access(), "first"), 1u);
    EXPECT_EQ(registry.begin("cast", protocol::CapturingKind::RemoteDesktop{}, "stop cast"), 2u);
    EXPECT_EQ(registry.add("b", "parent", access(), "second"), 3u);
    EXPECT_EQ(registry.add("c", std::nullopt, access(), "third"), 4u);

    // The second dialog answered: the others keep their order.
    const auto answered = registry.answer(3, PortalAnswer::Access{});
    // answer yields a variant: the dialog's reply label when it closes, or a Refusal.
    ASSERT_TRUE(std::holds_alternative<std::string>(answered));
    EXPECT_EQ(std::get<std::string>(answered), "second");
    EXPECT_EQ(ids(registry), (std::vector<std::uint32_t>{1, 4}));

    const auto listed = registry.items();
    EXPECT_EQ(listed[0].app_id, "a");
    EXPECT_EQ(listed[0].parent_app_id, std::nullopt);
    // Captures are listed apart from dialogs, so answering dialog 3 left capture 2 running.
    EXPECT_EQ(registry.capturing().size(), 1u);
    EXPECT_EQ(registry.capturing()[0].id, 2u);

    // A dialog's id is no capture, and a capture's id no dialog.
    EXPECT_EQ(registry.end(1), std::nullopt);
    EXPECT_EQ(registry.withdraw(2), std::nullopt);
    EXPECT_EQ(registry.end(2), "stop cast");
    EXPECT_TRUE(registry.capturing().empty());
    EXPECT_EQ(registry.withdraw(4), "third");
    EXPECT_EQ(ids(registry), (std::vector<std::uint32_t>{1}));
}

TEST(PortalRegistry, AnswersThatDoNotEndADialog) {
    Registry registry;
    // The dialog's only choice is org.example.Editor.
    registry.add("a", std::nullopt, chooser({"org.example.Editor"}), "chooser");
    struct Case {
        std::uint32_t id;
        PortalAnswer answer;
        Refusal refusal;
    };
    // Unknown id 7 gives NoSuchRequest. An Access answer to a chooser gives DoesNotFit, and so
    // does a choice that is not on the list.
    const Case cases[] = {
        {7, PortalAnswer::Canceled{}, Refusal::NoSuchRequest},
        {1, PortalAnswer::Access{}, Refusal::DoesNotFit},
        {1, PortalAnswer::AppChooser{"org.example.Other"}, Refusal::DoesNotFit},
    };
    for (const Case& c : cases) {
        const auto outcome = registry.answer(c.id, c.answer);
        ASSERT_TRUE(std::holds_alternative<Refusal>(outcome));
        EXPECT_EQ(std::get<Refusal>(outcome), c.refusal);
        EXPECT_EQ(ids(registry), (std::vector<std::uint32_t>{1})) << "the dialog stays open";
    }
    EXPECT_STREQ(refusal_text(Refusal::DoesNotFit), "the answer does not fit its portal request");
    // After three refusals the matching choice still closes the dialog and returns its label.
    EXPECT_TRUE(std::holds_alternative<std::string>(registry.answer(1, PortalAnswer::AppChooser{"org.example.Editor"})));
}

TEST(PortalRegistry, RevisingChangesOnlyAWaitingDialog) {
    Registry registry;
    registry.add("a", std::nullopt, chooser({"one"}), "chooser");
    // Reaches the AppChooser alternative through the kind's underlying variant and appends a
    // second choice.
    const auto more = [](PortalKind& kind) {
        std::get<PortalKind::AppChooser>(static_cast<protocol::portal_kind::Alternatives&>(kind)).body.choices.push_back("two");
    };
    // revise applies the change and returns true only for a dialog that is waiting; id 2 does not
    // exist.
    EXPECT_TRUE(registry.revise(1, more));
    EXPECT_FALSE(registry.revise(2, more));
    // "two" fits only because revise added it to the choices.
    EXPECT_TRUE(std::holds_alternative<std::string>(registry.answer(1, PortalAnswer::AppChooser{"two"})));
}

}  // namespace
}  // namespace velmora::host::portals

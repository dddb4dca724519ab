/*
 * Checks the callbacks that carry service changes to the chrome shells, and the small helpers the
 * services start with. The fixture builds a ChromeHub over a request channel, keeps its outbound
 * receiver, and seeds the model's tray and portal requests with empty values, as start-up does.
 * told() drains every message queued since the last call, so each test compares exactly what the
 * shells would receive. Other tests cover the portals' answers, environment and path helpers, the
 * single EIS handle, and a model poisoned by a broken invariant.
 */
#include "velmora/compositor/services/service_callbacks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/eis/eis.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/protocol/host_message.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;

class ServiceCallbacksTest : public ::testing::Test {
protected:
    ServiceCallbacksTest() {
        // The receiving end is kept in requests_ for the fixture's lifetime.
        auto [sender, receiver] = channel<ClientRequest>();
        requests_.emplace(std::move(receiver));
        auto [hub, outbound] = ChromeHub::create(std::move(sender), 2, "wayland-1", 0, Portals("wayland-1", {}, {}));
        hub_ = std::move(hub);
        told_.emplace(std::move(outbound));
        // As start-up leaves the model before the services start.
        hub_->host.with([](Model& model) {
            model.set_tray({});
            model.set_portal_requests({}, {});
        });
    }

    // What the shells were told since the last look.
    std::vector<protocol::HostMessage> told() {
        std::vector<protocol::HostMessage> messages;
        // receive_for(0ms) polls without waiting, so the loop stops at the first empty queue;
        // std::get throws if an item is not an Outbound::Message.
        while (auto item = told_->receive_for(0ms).message)
            messages.push_back(std::get<Outbound::Message>(std::move(*item)).message);
        return messages;
    }

    std::shared_ptr<ChromeHub> hub_;
    std::optional<Receiver<ClientRequest>> requests_;
    std::optional<OutboundReceiver> told_;
};

TEST_F(ServiceCallbacksTest, TheShellsHearOfAChangeOnceAndOfTheSameValueNever) {
    const auto tray = tell_the_chromes_the_tray(hub_);
    const auto notifications = tell_the_chromes_the_notifications(hub_);
    const auto dialogs = tell_the_chromes_the_dialogs(hub_);
    const auto shortcuts = tell_the_chromes_the_shortcuts(hub_);
    const auto wallpaper = tell_the_chromes_the_wallpaper(hub_);
    const protocol::TrayItem item{.id = "nm-applet", .title = "Network", .bus = ":1.5"};
    const protocol::Notification note{.id = 7, .app_name = "mail", .summary = "New mail"};
    const protocol::BoundShortcut shortcut{.id = 1, .app_id = "org.example.App", .chord = "<Super>x"};
    const protocol::PortalWallpaper picture{.background = "file:///home/me/sea.png"};

    // What the model already holds says nothing; the first notifications are news, none or not.
    tray({});
    dialogs({}, {});
    shortcuts({});
    wallpaper({});
    EXPECT_TRUE(told().empty());
    notifications({});
    EXPECT_EQ(told(), std::vector<protocol::HostMessage>{protocol::host::Notifications{}});

    // Each value is reported twice, yet only the first report of each produces a message, giving
    // four messages in all.
    tray({item});
    tray({item});
    notifications({note});
    notifications({note});
    shortcuts({shortcut});
    shortcuts({shortcut});
    wallpaper(picture);
    wallpaper(picture);
    const std::vector<protocol::HostMessage> messages = told();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], protocol::HostMessage(protocol::host::Tray{{item}}));
    EXPECT_EQ(messages[1], protocol::HostMessage(protocol::host::Notifications{{note}}));
    // Shortcuts and wallpaper share the PortalRequests message, and each message carries the whole
    // current state: the wallpaper's message still includes the shortcut told before.
    EXPECT_EQ(messages[2], protocol::HostMessage(protocol::host::PortalRequests{.shortcuts = {shortcut}}));
    EXPECT_EQ(messages[3],
              protocol::HostMessage(protocol::host::PortalRequests{.shortcuts = {shortcut}, .wallpaper = picture}));
}

TEST_F(ServiceCallbacksTest, AnswersForThePortals) {
    const auto agreed = whether_a_shell_agreed(hub_);
    // No chrome is connected yet, so no shell can have agreed; adding one Chrome to the list turns
    // the answer true.
    EXPECT_FALSE(agreed());
    hub_->chromes.with([](std::vector<Chrome>& list) { list.push_back(Chrome{}); });
    EXPECT_TRUE(agreed());

    // The handle exported for an app id resolves back to that app id when given with the
    // "wayland:" prefix.
    const std::string handle =
        hub_->host.with([](Model& model) { return model.exports.export_window("org.example.Editor"); });
    const auto parent = find_the_parent_window_app(hub_);
    EXPECT_EQ(parent("wayland:" + handle), "org.example.Editor");
}

TEST_F(ServiceCallbacksTest, OneShotValues) {
    ::setenv("VELMORA_TEST_TEXT", "plain", 1);
    ::setenv("VELMORA_TEST_BYTES", "\xff\xfe", 1);
    ::setenv("VELMORA_TEST_EMPTY", "", 1);
    // Set with overwrite, so earlier values are replaced; a value made of the bytes \xff\xfe reads
    // as nullopt like an unset name, while an empty value stays an empty string.
    EXPECT_EQ(read_the_environment("VELMORA_TEST_TEXT"), "plain");
    EXPECT_EQ(read_the_environment("VELMORA_TEST_BYTES"), std::nullopt);
    EXPECT_EQ(read_the_environment("VELMORA_TEST_EMPTY"), "");
    EXPECT_EQ(read_the_environment("VELMORA_TEST_UNSET"), std::nullopt);
    // The grants file name is appended to the given state folder.
    EXPECT_EQ(locate_the_cast_grants("/home/me/.local/state/velmora"),
              "/home/me/.local/state/velmora/screen-cast-grants.v2.json");
    EXPECT_EQ(the_default_pam_folder(), "/etc/pam.d");
}

// The start-up puts the EIS handle into the hub once; a second one is a fault of start-up.
TEST_F(ServiceCallbacksTest, TheHubTakesOneEisHandle) {
    // Each call builds a new Eis over a fresh channel; only the sender half is kept.
    const auto handle = [] { return eis::Eis(channel<eis::Order>().first, std::make_shared<std::atomic<std::uint64_t>>(0)); };
    EXPECT_EQ(hub_->eis.get(), nullptr);
    put_the_eis_into_the_hub(*hub_, handle());
    const std::shared_ptr<eis::Eis> first = hub_->eis.get();
    ASSERT_NE(first, nullptr);
    try {
        // A second handle must throw InvariantBroken, and the check after the catch shows the hub
        // still holds the first one.
        put_the_eis_into_the_hub(*hub_, handle());
        ADD_FAILURE() << "a second EIS handle was taken";
    } catch (const InvariantBroken& broken) {
        EXPECT_STREQ(broken.what(), "EIS is served once, at startup");
    }
    EXPECT_EQ(hub_->eis.get(), first);
}

TEST_F(ServiceCallbacksTest, APoisonedModelBreaksItsNextUser) {
    // An invariant broken inside host.with poisons the model, so the next use of it throws,
    // carrying the message of the check that the model is not poisoned.
    EXPECT_THROW(hub_->host.with([](Model&) { invariant_broken("a test breaks it"); }), InvariantBroken);
    const auto tray = tell_the_chromes_the_tray(hub_);
    try {
        tray({});
        ADD_FAILURE() << "the poisoned model was used";
    } catch (const InvariantBroken& broken) {
        EXPECT_STREQ(broken.what(), "never poisoned");
    }
}

}  // namespace
}  // namespace velmora::compositor

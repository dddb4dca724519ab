// The application chooser: the front end's list reaches the shell as a dialog, the shell's pick
// (and the caller's own activation token) comes back, and the list can be replaced meanwhile.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "portals/portal_bus.hpp"

namespace velmora::compositor::testing {
namespace {

using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using Strings = std::vector<std::string>;
using Chooser = protocol::PortalKind::AppChooser;

constexpr const char* app_chooser = "org.freedesktop.impl.portal.AppChooser";

// The window the tests' parent-window lookup knows.
std::optional<std::string> parent_of(const std::string& window) {
    // choose always passes wayland:abc as the parent window, so a dialog has this parent unless
    // the options drop it.
    if (window == "wayland:abc") return "org.example.Parent";
    return std::nullopt;
}

struct Outcome {
    // 99 is not a portal response; it marks a call that failed before replying.
    std::uint32_t response = 99;
    VariantMap results;
};

std::future<Outcome> choose(PortalService& service, const std::string& handle, Strings choices, VariantMap options) {
    // Runs the blocking call on its own thread so the test can answer the dialog meanwhile. The
    // service is captured by reference, so each test waits on the future before its service ends.
    return std::async(std::launch::async, [&service, handle, choices = std::move(choices), options = std::move(options)] {
        auto reply = service.call(app_chooser, "ChooseApplication",
                                  dbus::pack(ObjectPath{handle}, std::string("org.example.Viewer"),
                                             std::string("wayland:abc"), choices, options));
        if (!reply) return Outcome{};
        auto [response, results] = *reply->read<std::uint32_t, VariantMap>();
        return Outcome{response, results};
    });
}

TEST(AppChooser, TheShellPicksOneOfTheChoicesAndTheCallerGetsItsTokenBack) {
    PortalService service({.parent_app = parent_of});
    // The duplicate org.b is passed on as given, as the expected dialog shows.
    auto chosen = choose(service, "/r/1", {"org.b", "org.a", "org.b"},
                         {{"last_choice", Variant("org.a")},
                          {"content_type", Variant("text/plain")},
                          {"uri", Variant("file:///tmp/a.txt")},
                          {"filename", Variant(std::int32_t{4})},
                          {"activation_token", Variant("token-7")},
                          {"surprise", Variant("ignored")}});
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    const auto item = service.shown()[0];
    EXPECT_EQ(item.app_id, "org.example.Viewer");
    EXPECT_EQ(item.parent_app_id, "org.example.Parent");
    EXPECT_EQ(body_of<Chooser>(item), (protocol::AppChooserDialog{.choices = {"org.b", "org.a", "org.b"},
                                                                  .last_choice = "org.a",
                                                                  .content_type = "text/plain",
                                                                  .uri = "file:///tmp/a.txt",
                                                                  .filename = std::nullopt}));

    // Only an offered id fits, byte for byte.
    for (const char* misfit : {"org.c", "org.a ", ""})
        EXPECT_EQ(service.portals->answer(item.id, protocol::PortalAnswer::AppChooser{misfit}),
                  Portals::Refusal::DoesNotFit)
            << misfit;
    // nullopt means the answer was taken. The misfits above leave the dialog open, which is why
    // this answer still counts.
    EXPECT_EQ(service.portals->answer(item.id, protocol::PortalAnswer::AppChooser{"org.a"}), std::nullopt);
    const Outcome outcome = chosen.get();
    EXPECT_EQ(outcome.response, 0u);
    // Only the choice and the caller's own activation token come back; content_type and uri do
    // not.
    EXPECT_EQ(outcome.results, (VariantMap{{"choice", Variant("org.a")}, {"activation_token", Variant("token-7")}}));
}

TEST(AppChooser, CancelRefusalAndCloseGiveNothingBack) {
    PortalService service({.parent_app = parent_of});
    struct Case {
        const char* name;
        VariantMap options;
        std::optional<std::string> parent;
        std::optional<protocol::PortalAnswer> answer;  // none: the application closes
        std::uint32_t response;
    };
    // Canceling gives 1, while refusing and closing both give 2. No case returns results, not even
    // the activation token.
    const Case cases[] = {
        {"canceled", {{"activation_token", Variant("t")}}, "org.example.Parent", protocol::PortalAnswer::Canceled{}, 1},
        {"refused, not modal", {{"modal", Variant(false)}}, std::nullopt, protocol::PortalAnswer::Refused{}, 2},
        {"closed, modal not a boolean", {{"modal", Variant("no")}}, "org.example.Parent", std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reuses /r/c, which works because the previous round waits until no dialog is
        // shown.
        auto chosen = choose(service, "/r/c", {"org.a"}, c.options);
        ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
        const auto item = service.shown()[0];
        EXPECT_EQ(item.parent_app_id, c.parent);
        if (c.answer) {
            EXPECT_EQ(service.portals->answer(item.id, *c.answer), std::nullopt);
        } else {
            // Close on the Request interface at the handle's path ends the waiting dialog as the
            // application would.
            ASSERT_TRUE(service.call("org.freedesktop.impl.portal.Request", "Close", {}, "/r/c").ok());
        }
        const Outcome outcome = chosen.get();
        EXPECT_EQ(outcome.response, c.response);
        EXPECT_TRUE(outcome.results.empty());
        // This keeps the next case's dialog at shown()[0].
        ASSERT_TRUE(eventually([&] { return service.shown().empty(); }));
    }
}

TEST(AppChooser, NewChoicesReplaceTheListOfTheWaitingDialogOnly) {
    PortalService service;
    // Each update must succeed, whether or not a dialog is waiting under that handle.
    const auto update = [&](const std::string& handle, Strings choices) {
        auto reply = service.call(app_chooser, "UpdateChoices", dbus::pack(ObjectPath{handle}, choices));
        EXPECT_TRUE(reply.ok()) << reply.error().text();
    };
    // Nothing to revise: still a plain success.
    update("/r/none", {"org.x"});

    // With no choices at all, every id is refused until the list is replaced.
    auto chosen = choose(service, "/r/u", {}, {{"uri", Variant("https://example.org")}});
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    const std::uint32_t id = service.shown()[0].id;
    EXPECT_EQ(service.portals->answer(id, protocol::PortalAnswer::AppChooser{"org.a"}), Portals::Refusal::DoesNotFit);

    update("/r/u", {"org.c", "org.a"});
    // The new list reaches the shell asynchronously, hence the wait; other fields, such as uri,
    // are kept.
    ASSERT_TRUE(eventually([&] { return body_of<Chooser>(service.shown().at(0)).choices == Strings{"org.c", "org.a"}; }));
    EXPECT_EQ(body_of<Chooser>(service.shown()[0]).uri, "https://example.org");
    update("/r/u", {"org.c"});
    ASSERT_TRUE(eventually([&] { return body_of<Chooser>(service.shown().at(0)).choices == Strings{"org.c"}; }));
    // The dropped id no longer fits.
    EXPECT_EQ(service.portals->answer(id, protocol::PortalAnswer::AppChooser{"org.a"}), Portals::Refusal::DoesNotFit);
    // org.c is still offered and is accepted. The caller gave no activation token, so only the
    // choice comes back.
    EXPECT_EQ(service.portals->answer(id, protocol::PortalAnswer::AppChooser{"org.c"}), std::nullopt);
    EXPECT_EQ(chosen.get().results, (VariantMap{{"choice", Variant("org.c")}}));
    // Once the dialog is answered an update still succeeds, but nothing is shown.
    update("/r/u", {"org.z"});
    EXPECT_TRUE(service.shown().empty());
}

TEST(AppChooser, NewChoicesLeaveAnotherPortalsDialogAlone) {
    PortalService service;
    // Asks an Access dialog under /r/a straight through the portal queue on a connection of its
    // own, bypassing the chooser.
    const auto queue = service.portals->backends().queue;
    auto own = std::make_shared<portals::PortalBus>(service.bus.connect());
    const protocol::PortalKind access = protocol::PortalKind::Access{{.title = "May it?"}};
    auto asked = std::async(std::launch::async, [&] { return portals::ask(*own, queue, "/r/a", "org.example.App", "", access); });
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    // UpdateChoices on a handle whose dialog is not a chooser succeeds but leaves that dialog's
    // kind unchanged.
    ASSERT_TRUE(service.call(app_chooser, "UpdateChoices", dbus::pack(ObjectPath{"/r/a"}, Strings{"org.c"})).ok());
    EXPECT_EQ(service.shown().at(0).kind, access);
    EXPECT_EQ(queue->answer(service.shown()[0].id, protocol::PortalAnswer::Access{}), std::nullopt);
    EXPECT_EQ(asked.get(), protocol::PortalAnswer(protocol::PortalAnswer::Access{}));
    // Closed only after the ask has returned its answer.
    own->close();
}

}  // namespace
}  // namespace velmora::compositor::testing

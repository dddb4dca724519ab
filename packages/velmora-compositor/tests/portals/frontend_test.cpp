// Applications' calls through the real portal front end, routed here by the installed
// description.
#include <gtest/gtest.h>

#include <string>

#include "portals/portal_bus.hpp"

namespace velmora::compositor::testing {
namespace {

using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;

std::string rule(const std::string& interface, const std::string& member) {
    return "type='signal',interface='" + interface + "',member='" + member + "'";
}

TEST(PortalFrontend, SettingsAreReadAndFollowedThroughTheFrontEnd) {
    PortalService service;
    service.start_frontend();
    const auto read = service.through("org.freedesktop.portal.Settings", "Read",
                                      dbus::pack(std::string("org.freedesktop.appearance"), std::string("color-scheme")));
    ASSERT_TRUE(read.ok()) << read.error().text();
    // The front end wraps the backend's answer once more.
    EXPECT_EQ(std::get<0>(*read->read<Variant>()), Variant::boxed(Variant(std::uint32_t{1})));

    Heard changed(service.client, rule("org.freedesktop.portal.Settings", "SettingChanged"));
    service.portals->tell(told::Scheme{config::ThemeMode::light});
    ASSERT_TRUE(changed.count_reaches(2));
    const auto said = changed.messages();
    using Said = std::tuple<std::string, std::string, Variant>;
    EXPECT_EQ(*(said[0].read<std::string, std::string, Variant>()),
              (Said{"org.freedesktop.appearance", "color-scheme", Variant(std::uint32_t{2})}));
    EXPECT_EQ(*(said[1].read<std::string, std::string, Variant>()),
              (Said{"org.gnome.desktop.interface", "color-scheme", Variant("prefer-light")}));
}

TEST(PortalFrontend, AnInhibitionLastsUntilItsApplicationClosesIt) {
    PortalService service;
    service.start_frontend();
    const auto made = service.through(
        "org.freedesktop.portal.Inhibit", "Inhibit",
        dbus::pack(std::string(""), std::uint32_t{7}, VariantMap{{"reason", Variant("a long copy")}, {"handle_token", Variant("t1")}}));
    ASSERT_TRUE(made.ok()) << made.error().text();
    const std::string request = std::get<0>(*made->read<ObjectPath>()).value;
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    const auto item = service.shown()[0];
    EXPECT_EQ(std::get<protocol::PortalKind::Inhibit>(static_cast<const protocol::portal_kind::Alternatives&>(item.kind))
                  .body.reason,
              "a long copy");
    EXPECT_EQ(service.portals->answer(item.id, protocol::PortalAnswer::Canceled{}), Portals::Refusal::DoesNotFit);
    EXPECT_EQ(service.shown().size(), 1u);

    ASSERT_TRUE(service.through("org.freedesktop.portal.Request", "Close", {}, request).ok());
    EXPECT_TRUE(eventually([&] { return service.shown().empty(); }));
}

TEST(PortalFrontend, AMonitorHearsTheDeskLock) {
    PortalService service;
    service.start_frontend();
    Heard responses(service.client, rule("org.freedesktop.portal.Request", "Response"));
    Heard states(service.client, rule("org.freedesktop.portal.Inhibit", "StateChanged"));
    const auto made = service.through(
        "org.freedesktop.portal.Inhibit", "CreateMonitor",
        dbus::pack(std::string(""), VariantMap{{"handle_token", Variant("m1")}, {"session_handle_token", Variant("s1")}}));
    ASSERT_TRUE(made.ok()) << made.error().text();
    ASSERT_TRUE(responses.count_reaches(1));
    const auto [response, results] = *responses.messages()[0].read<std::uint32_t, VariantMap>();
    ASSERT_EQ(response, 0u);
    const std::string session = *results.at("session_handle").as<std::string>();

    service.portals->tell(told::Screensaver{true});
    ASSERT_TRUE(states.count_reaches(1));
    const auto [handle, state] = *states.messages()[0].read<ObjectPath, VariantMap>();
    EXPECT_EQ(handle.value, session);
    EXPECT_EQ(state.at("screensaver-active"), Variant(true));
    EXPECT_EQ(state.at("session-state"), Variant(std::uint32_t{1}));
}

}  // namespace
}  // namespace velmora::compositor::testing

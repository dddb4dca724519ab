// A session's Closed that cannot be sent costs that one application its notice, nothing more:
// the portal logs it and goes on with the next notice and every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "portals/portal_bus.hpp"
#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/session.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::testing {
namespace {

constexpr const char* lost_notice = "an application was not told its screen cast ended";

TEST(ClosedEmission, AFailedClosedIsLoggedAndThePortalServesOn) {
    log::Capture capture;
    PortalService service;
    const portals::Backends& backends = service.portals->backends();
    // The bus refuses the one session's Closed, as a full or failing connection would.
    backends.sessions->emit_through([](dbus::Connection& connection, dbus::Signal signal) -> Result<Unit, dbus::Error> {
        if (signal.path == "/s/lost") return fail(dbus::Error::failed("the bus took no more"));
        return connection.emit(std::move(signal));
    });
    const auto bus = std::make_shared<portals::PortalBus>(service.bus.connect());
    std::atomic<int> ended{0};
    for (const char* handle : {"/s/lost", "/s/heard"})
        ASSERT_TRUE(backends.sessions->open(bus, handle, [&ended] { ++ended; }).ok());
    Heard closed(service.client, rule("org.freedesktop.impl.portal.Session", "Closed"));

    service.portals->tell(told::SessionStopped{"/s/lost"});
    service.portals->tell(told::SessionStopped{"/s/heard"});

    // The next notice still gets through, and its application hears of it.
    ASSERT_TRUE(closed.count_reaches(1));
    EXPECT_EQ(closed.messages().at(0).path, "/s/heard");
    EXPECT_EQ(ended, 2);
    const auto events = capture.events();
    const auto logged = std::find_if(events.begin(), events.end(),
                                     [](const log::Captured& event) { return event.message == lost_notice; });
    ASSERT_NE(logged, events.end());
    EXPECT_EQ(logged->level, log::Level::Warn);
    EXPECT_NE(std::find(logged->fields.begin(), logged->fields.end(), log::Field::text("handle", "/s/lost")),
              logged->fields.end());

    // The backend still answers, and a notice after the failure still changes what it serves.
    const auto read = service.call("org.freedesktop.impl.portal.Settings", "Read",
                                   dbus::pack(std::string("org.freedesktop.appearance"), std::string("color-scheme")));
    EXPECT_TRUE(read.ok()) << read.error().text();
    Heard changed(service.client, rule("org.freedesktop.impl.portal.Settings", "SettingChanged"));
    service.portals->tell(told::Scheme{config::ThemeMode::light});
    EXPECT_TRUE(changed.count_reaches(1));
    EXPECT_TRUE(service.owned());
}

}  // namespace
}  // namespace velmora::compositor::testing

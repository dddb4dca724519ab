// A session's Closed that cannot be sent costs that one application its notice, nothing more:
// the portal logs it and goes on with the next notice and every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "portals/order_tap.hpp"
#include "portals/portal_bus.hpp"
#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/session.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::testing {
namespace {

// This is the exact warning text the test searches the captured log for.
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
    // Each session's end callback counts into ended.
    for (const char* handle : {"/s/lost", "/s/heard"})
        ASSERT_TRUE(backends.sessions->open(bus, handle, [&ended] { ++ended; }).ok());
    Heard closed(service.client, rule("org.freedesktop.impl.portal.Session", "Closed"));

    // The lost session is stopped first, so the heard notice comes after the failure.
    service.portals->tell(told::SessionStopped{"/s/lost", told::SessionPortal::ScreenCast});
    service.portals->tell(told::SessionStopped{"/s/heard", told::SessionPortal::ScreenCast});

    // The next notice still gets through, and its application hears of it.
    ASSERT_TRUE(closed.count_reaches(1));
    // Only /s/heard's Closed reaches the bus, yet ended is 2, so both sessions' end callbacks ran.
    EXPECT_EQ(closed.messages().at(0).path, "/s/heard");
    EXPECT_EQ(ended, 2);
    const auto events = capture.events();
    const auto logged = std::find_if(events.begin(), events.end(),
                                     [](const log::Captured& event) { return event.message == lost_notice; });
    ASSERT_NE(logged, events.end());
    EXPECT_EQ(logged->level, log::Level::Warn);
    EXPECT_EQ(logged->target, "velmora_compositor::portals::screencast");
    // The warning carries the lost session's handle as a text field.
    EXPECT_NE(std::find(logged->fields.begin(), logged->fields.end(), log::Field::text("handle", "/s/lost")),
              logged->fields.end());

    // The backend still answers, and a notice after the failure still changes what it serves.
    const auto read = service.call("org.freedesktop.impl.portal.Settings", "Read",
                                   dbus::pack(std::string("org.freedesktop.appearance"), std::string("color-scheme")));
    EXPECT_TRUE(read.ok()) << read.error().text();
    Heard changed(service.client, rule("org.freedesktop.impl.portal.Settings", "SettingChanged"));
    // A theme change told after the failure must still come out as a SettingChanged signal.
    service.portals->tell(told::Scheme{config::ThemeMode::light});
    EXPECT_TRUE(changed.count_reaches(1));
    EXPECT_TRUE(service.owned());
}

// The shell stops a remote-desktop and an input-capture session whose Closed the bus refuses:
// each is logged under its own backend, in words that name it.
TEST(ClosedEmission, AFailedClosedIsLoggedAsItsOwnBackendsSession) {
    using dbus::ObjectPath;
    using dbus::VariantMap;
    OrderTap tap;
    auto slot = std::make_shared<OnceSlot<eis::Eis>>();
    // The slot is filled before the service is built, and the service takes the slot.
    ASSERT_TRUE(slot->fill(std::make_shared<eis::Eis>(*tap.eis)));
    PortalService service(with_slot(slot));
    // Here every signal is refused, so each case's Closed fails.
    service.portals->backends().sessions->emit_through(
        [](dbus::Connection&, dbus::Signal) -> Result<Unit, dbus::Error> { return fail(dbus::Error::failed("the bus took no more")); });
    // Waits up to 20 seconds for exactly one shown request, answers it, and then accepts only a
    // reply whose response code is 0. It returns false instead of asserting, so a case's open()
    // can report a failure as a bool.
    const auto answered = [&](std::future<Result<dbus::Message, dbus::Error>> call, protocol::PortalAnswer answer) {
        EXPECT_TRUE(eventually([&] { return service.shown().size() == 1; }, std::chrono::seconds(20)));
        if (service.shown().size() != 1) return false;
        service.portals->answer(service.shown()[0].id, std::move(answer));
        const auto reply = call.get();
        return reply.ok() && std::get<0>(*reply->read<std::uint32_t, VariantMap>()) == 0;
    };
    const auto empty = [] { return VariantMap{}; };

    struct Case {
        std::string handle;
        std::function<bool()> open;
        std::string target;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/s/remote",
         [&] {
             const auto made = service.call("org.freedesktop.impl.portal.RemoteDesktop", "CreateSession",
                                            dbus::pack(ObjectPath{"/r/c"}, ObjectPath{"/s/remote"},
                                                       std::string("org.example.Remote"), empty()));
             return made.ok() &&
                    answered(calling(service, "org.freedesktop.impl.portal.RemoteDesktop", "Start",
                                     dbus::pack(ObjectPath{"/r/s"}, ObjectPath{"/s/remote"},
                                                std::string("org.example.Remote"), std::string(""), empty())),
                             protocol::PortalAnswer::RemoteDesktop{{true, true, false}, false});
         },
         "velmora_compositor::portals::remote_desktop", "an application was not told its remote desktop session ended"},
        {"/s/capture",
         [&] {
             return answered(calling(service, "org.freedesktop.impl.portal.InputCapture", "CreateSession",
                                     dbus::pack(ObjectPath{"/r/i"}, ObjectPath{"/s/capture"},
                                                std::string("org.example.Capture"), std::string(""), empty())),
                             protocol::PortalAnswer::InputCapture{});
         },
         "velmora_compositor::portals::input_capture", "an application was not told its input capture ended"},
    };
    // Each case waits until its session is the only one capturing and the page shows nothing, and
    // it ends only once capturing is empty again, so the next case finds capturing()[0] to be its
    // own session.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        ASSERT_TRUE(c.open());
        ASSERT_TRUE(eventually([&] { return service.shown().empty() && service.capturing().size() == 1; }));
        // The capture starts right before stop(), so only warnings from this case's stop are
        // searched.
        log::Capture capture;
        ASSERT_TRUE(service.portals->stop(service.capturing()[0].id));
        // The capture is read again on each call, so the polling below sees warnings that arrive
        // later; the first message starting with the shared prefix is taken.
        const auto logged = [&] {
            const auto events = capture.events();
            const auto found = std::find_if(events.begin(), events.end(), [](const log::Captured& event) {
                return event.message.starts_with("an application was not told");
            });
            return found == events.end() ? std::optional<log::Captured>{} : *found;
        };
        ASSERT_TRUE(eventually([&] { return logged().has_value(); }));
        EXPECT_EQ(logged()->target, c.target);
        EXPECT_EQ(logged()->message, c.message);
        EXPECT_EQ(logged()->level, log::Level::Warn);
        EXPECT_NE(std::find(logged()->fields.begin(), logged()->fields.end(), log::Field::text("handle", c.handle)),
                  logged()->fields.end());
        ASSERT_TRUE(eventually([&] { return service.capturing().empty(); }));
    }
}

}  // namespace
}  // namespace velmora::compositor::testing

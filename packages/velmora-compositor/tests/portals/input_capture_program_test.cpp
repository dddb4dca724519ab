// The input-capture portal of the running compositor, called directly on a private bus: the
// shell page grants the session, and the zones follow the desk the page sizes.
#include <gtest/gtest.h>

#include <string>

#include "portals/portal_desk.hpp"

namespace velmora::compositor::testing {
namespace {

using namespace std::chrono_literals;
using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using Zones = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int32_t, std::int32_t>>;

constexpr const char* capture = "org.freedesktop.impl.portal.InputCapture";
constexpr const char* app = "org.example.Share";

class CaptureDesk : public PortalDesk {
public:
    Result<dbus::Message, dbus::Error> call(const std::string& member, dbus::Body body) {
        return client.call({portals::portal_name, portals::portal_path, capture, member, std::move(body)});
    }
    bool portal_up() {
        const auto answer = client.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "NameHasOwner", dbus::pack(std::string(portals::portal_name))});
        return answer && std::get<0>(*answer->read<bool>());
    }
    std::tuple<Zones, std::uint32_t> zones(const ObjectPath& session) {
        const auto got = call("GetZones", dbus::pack(ObjectPath{"/r/z"}, session, std::string(app), VariantMap{}));
        EXPECT_TRUE(got.ok()) << got.error().text();
        if (!got) return {};
        const auto results = std::get<1>(*got->read<std::uint32_t, VariantMap>());
        return {results.at("zones").as<Zones>().value_or(Zones{}), results.at("zone_set").as<std::uint32_t>().value_or(0)};
    }
};

TEST(InputCaptureProgram, TheGrantedSessionSeesTheZonesFollowTheDesk) {
    CaptureDesk desk;
    ASSERT_TRUE(desk.ready());
    ASSERT_TRUE(eventually([&] { return desk.portal_up(); }, 30s)) << desk.compositor.log();
    const ObjectPath session{"/org/freedesktop/portal/desktop/session/1_1/ic"};
    auto creating = std::async(std::launch::async, [&] {
        return desk.call("CreateSession", dbus::pack(ObjectPath{"/org/freedesktop/portal/desktop/request/1_1/c"}, session,
                                                     std::string(app), std::string(""), VariantMap{}));
    });
    EXPECT_TRUE(desk.answer_the_dialog("input_capture", R"({"kind":"input_capture"})")) << desk.compositor.log();
    const auto created = creating.get();
    ASSERT_TRUE(created.ok()) << created.error().text();
    EXPECT_EQ((*created->read<std::uint32_t, VariantMap>()),
              (std::tuple(std::uint32_t{0}, VariantMap{{"capabilities", Variant(std::uint32_t{3})}})));
    EXPECT_EQ(desk.zones(session), (std::tuple(Zones{{1280, 800, 0, 0}}, std::uint32_t{1})));
    const auto connected = desk.call("ConnectToEIS", dbus::pack(session, std::string(app), VariantMap{}));
    EXPECT_TRUE(connected.ok()) << connected.error().text();

    Heard changed(desk.client, rule(capture, "ZonesChanged"));
    desk.page->say(R"({"type":"set_desktop_size","size":[1600,900]})");
    ASSERT_TRUE(changed.count_reaches(1)) << desk.compositor.log();
    EXPECT_EQ((*changed.messages()[0].read<ObjectPath, VariantMap>()),
              (std::tuple(session, VariantMap{{"zone_set", Variant(std::uint32_t{2})}})));
    EXPECT_EQ(desk.zones(session), (std::tuple(Zones{{1600, 900, 0, 0}}, std::uint32_t{2})));
}

}  // namespace
}  // namespace velmora::compositor::testing

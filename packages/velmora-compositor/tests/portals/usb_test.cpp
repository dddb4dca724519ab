// The USB portal: devices are shown by the names in their properties, else by their udev
// record's, and granted all together or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "portals/portal_bus.hpp"
#include "velmora/compositor/portals/usb.hpp"

namespace velmora::compositor::testing {
namespace {

using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using protocol::UsbDevice;

// /dev/null is the character device 1:3; its record names a vendor and a model.
class UdevRecords : public ::testing::Test {
protected:
    // Records are looked up by the file name c, then major:minor. The E:BROKEN line has no "=" and
    // must not stop the lines around it from being read.
    UdevRecords() {
        put(records.at("c1:3"), "S:null\nE:ID_VENDOR_FROM_DATABASE=Null_Corp\nE:ID_MODEL=Bit_Bucket\nE:BROKEN\n");
    }
    // Every device gets the id "dev" and reads records from this fixture's temporary folder, not
    // from the system's udev data.
    UsbDevice device(const VariantMap& information, const VariantMap& access = {}) {
        return portals::usb_device("dev", information, access, records.path());
    }
    TempFolder records;
};

// Wraps a property map under the properties key, as the information map carries it.
VariantMap with_properties(VariantMap properties) { return {{"properties", Variant::of(properties)}}; }

TEST_F(UdevRecords, NamesComeFromThePropertiesElseFromTheDevicesRecord) {
    struct Case {
        const char* name;
        VariantMap information;
        std::optional<std::string> vendor;
        std::optional<std::string> product;
    };
    // ID_VENDOR_FROM_DATABASE is preferred and kept verbatim, while ID_VENDOR and ID_MODEL read
    // underscores as spaces; the record follows the same rules, giving Null_Corp and Bit Bucket.
    // Any string vendor in the properties, even an empty one, keeps the record unread. The device
    // file leads to the record only when the properties give no string name.
    const Case cases[] = {
        {"underscores read as spaces", with_properties({{"ID_VENDOR", Variant("Acme_Inc")}, {"ID_MODEL", Variant("Key_2")}}),
         "Acme Inc", "Key 2"},
        {"database names as they are",
         with_properties({{"ID_VENDOR", Variant("acme")}, {"ID_VENDOR_FROM_DATABASE", Variant("Acme_Corp")}}),
         "Acme_Corp", std::nullopt},
        {"an empty name is a name",
         {{"properties", Variant::of(VariantMap{{"ID_VENDOR", Variant("")}})}, {"device-file", Variant("/dev/null")}},
         "", std::nullopt},
        {"a vendor alone keeps the record unread",
         {{"properties", Variant::of(VariantMap{{"ID_VENDOR", Variant("V")}})}, {"device-file", Variant("/dev/null")}},
         "V", std::nullopt},
        {"no usable properties: the record",
         {{"properties", Variant::of(VariantMap{{"ID_VENDOR", Variant(std::uint32_t{5})}})},
          {"device-file", Variant("/dev/null")}},
         "Null_Corp", "Bit Bucket"},
        {"properties of another type: the record",
         {{"properties", Variant("ID_VENDOR=x")}, {"device-file", Variant("/dev/null")}}, "Null_Corp", "Bit Bucket"},
        {"no record for the node", {{"device-file", Variant("/dev/zero")}}, std::nullopt, std::nullopt},
        {"no such node", {{"device-file", Variant("/dev/no-such-node")}}, std::nullopt, std::nullopt},
        {"device-file not a string", {{"device-file", Variant::of(std::vector<std::string>{"/dev/null"})}}, std::nullopt,
         std::nullopt},
    };
    // /dev/zero is a real node with no record in the fixture folder. A missing node, or a
    // device-file that is not a string, gives nothing to look up. All three leave both names
    // unset.
    for (const Case& c : cases) {
        const UsbDevice shown = device(c.information);
        EXPECT_EQ(shown.vendor, c.vendor) << c.name;
        EXPECT_EQ(shown.product, c.product) << c.name;
    }
}

// Only the boolean true sets writable: a string "true" or the number 1 is not read as a request to
// write.
TEST_F(UdevRecords, OnlyABooleanTrueAsksToWrite) {
    EXPECT_TRUE(device({}, {{"writable", Variant(true)}}).writable);
    for (const VariantMap& access : {VariantMap{}, VariantMap{{"writable", Variant(false)}},
                                     VariantMap{{"writable", Variant("true")}}, VariantMap{{"writable", Variant(std::uint32_t{1})}}})
        EXPECT_FALSE(device({}, access).writable);
}

using Requested = std::tuple<std::string, VariantMap, VariantMap>;
using Granted = std::vector<std::tuple<std::string, VariantMap>>;

TEST_F(UdevRecords, TheShellGrantsEveryDeviceOrNone) {
    // The service reads udev records from the fixture folder, so d2's /dev/null resolves to the
    // Null_Corp record.
    PortalService service({.udev_data = records.path()});
    const std::vector<Requested> devices{
        {"d1", with_properties({{"ID_VENDOR", Variant("A_B")}}), {{"writable", Variant("yes")}, {"extra", Variant(1.5)}}},
        {"d2", {{"device-file", Variant("/dev/null")}}, {{"writable", Variant(true)}}},
    };
    const auto acquire = [&](const std::string& handle, std::vector<Requested> asked) {
        // handle and asked are copied into the task because it outlives this lambda's parameters.
        // A failed call yields response 99, which no expected value matches.
        return std::async(std::launch::async, [&service, handle, asked = std::move(asked)] {
            auto reply = service.call("org.freedesktop.impl.portal.Usb", "AcquireDevices",
                                      dbus::pack(ObjectPath{handle}, std::string(""), std::string("org.example.Flasher"),
                                                 asked, VariantMap{}));
            EXPECT_TRUE(reply.ok()) << reply.error().text();
            return reply ? *reply->read<std::uint32_t, VariantMap>() : std::tuple<std::uint32_t, VariantMap>{99, {}};
        });
    };

    auto granted = acquire("/r/u1", devices);
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    const auto item = service.shown()[0];
    EXPECT_EQ(item.app_id, "org.example.Flasher");
    // d1's writable is the string "yes", so it is shown as not writable, and its vendor A_B reads
    // as "A B". d2's names come from its record.
    EXPECT_EQ(body_of<protocol::PortalKind::Usb>(item).devices,
              (std::vector<UsbDevice>{{.id = "d1", .vendor = "A B", .product = std::nullopt, .writable = false},
                                      {.id = "d2", .vendor = "Null_Corp", .product = "Bit Bucket", .writable = true}}));
    // An AppChooser answer does not fit a USB dialog and is refused, leaving the dialog open.
    // Access then grants every device at once.
    EXPECT_EQ(service.portals->answer(item.id, protocol::PortalAnswer::AppChooser{"d1"}), Portals::Refusal::DoesNotFit);
    EXPECT_EQ(service.portals->answer(item.id, protocol::PortalAnswer::Access{}), std::nullopt);
    const auto [response, results] = granted.get();
    EXPECT_EQ(response, 0u);
    // Each granted device comes back with its access map exactly as asked, including the unrelated
    // extra entry and the non-boolean writable.
    EXPECT_EQ(results, (VariantMap{{"devices", Variant::of(Granted{{"d1", std::get<2>(devices[0])},
                                                                   {"d2", std::get<2>(devices[1])}})}}));

    // Nothing asked for is still a dialog; a cancel grants nothing.
    auto none = acquire("/r/u2", {});
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    EXPECT_TRUE(body_of<protocol::PortalKind::Usb>(service.shown()[0]).devices.empty());
    EXPECT_EQ(service.portals->answer(service.shown()[0].id, protocol::PortalAnswer::Canceled{}), std::nullopt);
    // A cancel answers 1 with no results, not with an empty devices list.
    EXPECT_EQ(none.get(), (std::tuple<std::uint32_t, VariantMap>{1, {}}));

    const auto version = service.call("org.freedesktop.DBus.Properties", "GetAll",
                                      dbus::pack(std::string("org.freedesktop.impl.portal.Usb")));
    ASSERT_TRUE(version.ok());
    // GetAll reports version 1 as the only property.
    EXPECT_EQ(std::get<0>(*version->read<VariantMap>()), (VariantMap{{"version", Variant(std::uint32_t{1})}}));
}

}  // namespace
}  // namespace velmora::compositor::testing

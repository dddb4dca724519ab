// The dynamic launcher portal: the proposed launcher is shown with its icon when a page can
// show it, the user's name comes back with the icon untouched, and no install skips the dialog.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "portals/portal_bus.hpp"
#include "velmora/compositor/portals/dynamic_launcher.hpp"

namespace velmora::compositor::testing {
namespace {

using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using protocol::LauncherType;

// Backend interface for launcher installs.
constexpr const char* launcher = "org.freedesktop.impl.portal.DynamicLauncher";

// Builds the icon variant as a structure of the kind "bytes" and the boxed byte array of the given
// bytes.
Variant bytes_icon(const std::string& bytes) {
    return Variant::structure({Variant("bytes"), Variant::boxed(Variant::byte_array({bytes.begin(), bytes.end()}))});
}

// The eight PNG signature bytes, given with an explicit length; this icon is the only one in these
// cases that comes back as a data URI.
const std::string png_signature("\x89PNG\r\n\x1a\n", 8);

// Only PNG bytes give an icon; GIF bytes, a file, a themed name and bytes that are not a byte
// array all give none. Only an unsigned launcher_type of 2 makes a web app with its target,
// another unsigned value is an application, and a signed one is ignored. Options of the wrong type
// fall back to their defaults, and modal changes nothing shown.
TEST(DynamicLauncher, TheDialogShowsWhatThePageCanShowAndTheOptionsOrTheirDefaults) {
    struct Case {
        const char* name;
        Variant icon;
        VariantMap options;
        protocol::LauncherDialog dialog;
    };
    const Case cases[] = {
        {"defaults, a PNG", bytes_icon(png_signature), {},
         {.name = "Notes", .icon = "data:image/png;base64,iVBORw0KGgo=", .editable_name = true}},
        {"a web app with its target, the name fixed", bytes_icon("GIF89a"),
         {{"launcher_type", Variant(std::uint32_t{2})}, {"target", Variant("https://notes.example")},
          {"editable_name", Variant(false)}, {"modal", Variant(false)}},
         {.name = "Notes", .launcher_type = LauncherType::Webapp, .target = "https://notes.example",
          .editable_name = false}},
        {"other types are applications, wrong types the defaults",
         Variant::structure({Variant("file"), Variant::boxed(Variant(std::uint32_t{3}))}),
         {{"launcher_type", Variant(std::uint32_t{3})}, {"target", Variant(std::int32_t{1})},
          {"editable_name", Variant("no")}},
         {.name = "Notes", .editable_name = true}},
        {"a launcher type that is not a u", Variant::structure({Variant("themed"), Variant::boxed(Variant::of(std::vector<std::string>{"notes"}))}),
         {{"launcher_type", Variant(std::int32_t{2})}},
         {.name = "Notes", .editable_name = true}},
        {"bytes that are not a byte array", Variant::structure({Variant("bytes"), Variant::boxed(Variant("<svg"))}), {},
         {.name = "Notes", .editable_name = true}},
    };
    // launcher_dialog maps the name, icon and options to the dialog without any bus, so each case
    // is checked directly.
    for (const Case& c : cases) EXPECT_EQ(portals::launcher_dialog("Notes", c.icon, c.options), c.dialog) << c.name;
}

TEST(DynamicLauncher, TheUsersNameComesBackWithTheIconAsItWasSent) {
    PortalService service;
    const Variant gif = bytes_icon("GIF89a\x01\x00");
    // PrepareInstall waits until the dialog is answered, so it runs on a thread of its own. The
    // icon, handle and options are captured by value so they outlive the caller's temporaries, and
    // an error reads as code 99.
    const auto prepare = [&](const std::string& handle, VariantMap options, const Variant& icon) {
        return std::async(std::launch::async, [&service, icon, handle, options = std::move(options)] {
            auto reply = service.call(launcher, "PrepareInstall",
                                      dbus::pack(ObjectPath{handle}, std::string("org.example.Browser"), std::string(""),
                                                 std::string("Notes"), icon, options));
            EXPECT_TRUE(reply.ok()) << reply.error().text();
            return reply ? *reply->read<std::uint32_t, VariantMap>() : std::tuple<std::uint32_t, VariantMap>{99, {}};
        });
    };

    auto fixed = prepare("/r/l1", {{"editable_name", Variant(false)}}, gif);
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    const auto item = service.shown()[0];
    // A GIF icon is not shown in the dialog, though it is still returned.
    EXPECT_EQ(body_of<protocol::PortalKind::DynamicLauncher>(item).icon, std::nullopt);
    using Named = protocol::PortalAnswer::DynamicLauncher;
    // With the name fixed, any other name, even an empty one, is refused and the dialog stays.
    for (const char* other : {"Renamed", ""})
        EXPECT_EQ(service.portals->answer(item.id, Named{other}), Portals::Refusal::DoesNotFit) << other;
    EXPECT_EQ(service.portals->answer(item.id, Named{"Notes"}), std::nullopt);
    // The results carry the chosen name and the icon variant exactly as it was sent.
    EXPECT_EQ(fixed.get(), (std::tuple<std::uint32_t, VariantMap>{0, {{"name", Variant("Notes")}, {"icon", gif}}}));

    auto renamed = prepare("/r/l2", {}, bytes_icon(png_signature));
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    EXPECT_EQ(body_of<protocol::PortalKind::DynamicLauncher>(service.shown()[0]).icon, "data:image/png;base64,iVBORw0KGgo=");
    // The name is editable by default, so a new one is accepted and returned.
    EXPECT_EQ(service.portals->answer(service.shown()[0].id, Named{"My notes"}), std::nullopt);
    EXPECT_EQ(std::get<1>(renamed.get()).at("name"), Variant("My notes"));

    auto canceled = prepare("/r/l3", {}, gif);
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    EXPECT_EQ(service.portals->answer(service.shown()[0].id, protocol::PortalAnswer::Canceled{}), std::nullopt);
    EXPECT_EQ(canceled.get(), (std::tuple<std::uint32_t, VariantMap>{1, {}}));
}

// An install token is refused with 2 for any application id, the empty one too, and no dialog is
// shown. The properties report SupportedLauncherTypes 3 and version 1.
TEST(DynamicLauncher, NoApplicationGetsAnInstallToken) {
    PortalService service;
    for (const char* app : {"org.example.Browser", ""}) {
        auto reply = service.call(launcher, "RequestInstallToken", dbus::pack(std::string(app), VariantMap{}));
        ASSERT_TRUE(reply.ok()) << reply.error().text();
        EXPECT_EQ(std::get<0>(*reply->read<std::uint32_t>()), 2u);
    }
    EXPECT_TRUE(service.shown().empty());
    auto all = service.call("org.freedesktop.DBus.Properties", "GetAll", dbus::pack(std::string(launcher)));
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(std::get<0>(*all->read<VariantMap>()),
              (VariantMap{{"SupportedLauncherTypes", Variant(std::uint32_t{3})}, {"version", Variant(std::uint32_t{1})}}));
}

}  // namespace
}  // namespace velmora::compositor::testing

// The Access and Wallpaper portals called straight at the backend, as the front end and the
// launcher call them, with a shell that answers through the queue.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "portals/portal_bus.hpp"
#include "velmora/compositor/portals/uri.hpp"
#include "velmora/compositor/portals/wallpaper.hpp"

namespace velmora::compositor::testing {
namespace {

using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using Answer = protocol::PortalAnswer;
using Reply = std::tuple<std::uint32_t, VariantMap>;

// Interface names the backend serves; every call here goes straight to the backend rather than
// through a front end.
constexpr const char* access = "org.freedesktop.impl.portal.Access";
constexpr const char* wallpaper = "org.freedesktop.impl.portal.Wallpaper";
constexpr const char* request = "org.freedesktop.impl.portal.Request";

// Packs the AccessDialog arguments in order: handle, application id, an empty parent window,
// title, an empty subtitle, body and options. The handle is also the request path that
// Request.Close is later called on, as "/r/a3" is below.
dbus::Body access_dialog(const std::string& handle, VariantMap options = {}) {
    return dbus::pack(ObjectPath{handle}, std::string("org.example.App"), std::string(""),
                      std::string("Turn off?"), std::string(""), std::string("Unsaved work is lost."), options);
}

// Reads a reply as its response code and results. On a D-Bus error it records a test failure and
// returns a default Reply.
Reply reply_of(const Result<dbus::Message, dbus::Error>& answered) {
    if (!answered) {
        ADD_FAILURE() << answered.error().text();
        return {};
    }
    return *answered->read<std::uint32_t, VariantMap>();
}

// Only options of the right type are taken: grant_label as a string is shown, while deny_label as
// an int32 and destructive as the string "yes" fall back to no label and false. Choices do not
// reach the dialog body.
TEST(AccessPortal, ShowsTheCallersTextsAndEndsOnlyByItsOwnKindOfAnswer) {
    PortalService service;
    auto granted = calling(service, access, "AccessDialog",
                           access_dialog("/r/a1", {{"grant_label", Variant("Turn Off")},
                                                   {"deny_label", Variant(std::int32_t{3})},
                                                   {"destructive", Variant("yes")},
                                                   {"choices", Variant::of(std::vector<std::string>{"x"})}}));
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    const auto item = service.shown()[0];
    EXPECT_EQ(item.app_id, "org.example.App");
    EXPECT_EQ(body_of<protocol::PortalKind::Access>(item),
              (protocol::AccessDialog{"Turn off?", "", "Unsaved work is lost.", "Turn Off", std::nullopt, false}));
    // An answer of another portal's kind is refused as DoesNotFit, and the dialog stays listed.
    EXPECT_EQ(service.portals->answer(item.id, Answer::FileChooser{}), Portals::Refusal::DoesNotFit);
    EXPECT_EQ(service.shown().size(), 1u);
    EXPECT_EQ(service.portals->answer(item.id, Answer::Access{}), std::nullopt);
    EXPECT_EQ(reply_of(granted.get()), (Reply{0, {}}));

    // Destructive, and canceled; then closed by the application.
    auto canceled = calling(service, access, "AccessDialog", access_dialog("/r/a2", {{"destructive", Variant(true)}}));
    // Response codes traced here: 0 for an Access answer, 1 for Canceled, 2 when the application
    // closes the request.
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    EXPECT_TRUE(body_of<protocol::PortalKind::Access>(service.shown()[0]).destructive);
    service.portals->answer(service.shown()[0].id, Answer::Canceled{});
    EXPECT_EQ(reply_of(canceled.get()), (Reply{1, {}}));

    auto closed = calling(service, access, "AccessDialog", access_dialog("/r/a3"));
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    // Closing the request's own path ends the waiting call with 2 and takes the dialog off the
    // list.
    ASSERT_TRUE(service.call(request, "Close", {}, "/r/a3").ok());
    EXPECT_EQ(reply_of(closed.get()), (Reply{2, {}}));
    EXPECT_TRUE(service.shown().empty());
}

// With no shell to answer, the call gets 2 at once and leaves no request object behind, so Close
// on its path is UnknownObject.
TEST(AccessPortal, WithNoShellListeningTheAnswerIsRefusedAtOnce) {
    PortalService service({.shell_listens = false});
    EXPECT_EQ(reply_of(service.call(access, "AccessDialog", access_dialog("/r/a1"))), (Reply{2, {}}));
    const auto close = service.call(request, "Close", {}, "/r/a1");
    ASSERT_FALSE(close.ok());
    EXPECT_EQ(close.error().name, "org.freedesktop.DBus.Error.UnknownObject");
    // A body of one plain string, neither an object path nor the full argument list, is refused as
    // InvalidArgs.
    const auto wrong = service.call(access, "AccessDialog", dbus::pack(std::string("/r/a2")));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().name, "org.freedesktop.DBus.Error.InvalidArgs");
}

// Packs SetWallpaperURI's arguments: handle, application id, an empty parent window, the URI and
// options.
dbus::Body set_wallpaper(const std::string& handle, const std::string& uri, VariantMap options) {
    return dbus::pack(ObjectPath{handle}, std::string("org.example.Photos"), std::string(""), uri, options);
}

// Reads only the response code. On an error it records a failure and returns 99, which matches
// none of the codes 0, 1 or 2 that the tests expect.
std::uint32_t code_of(const Result<dbus::Message, dbus::Error>& answered) {
    if (!answered) {
        ADD_FAILURE() << answered.error().text();
        return 99;
    }
    return std::get<0>(*answered->read<std::uint32_t>());
}

// Each row must get 2 with no dialog: set-on spelled "Background", an empty set-on, an https
// address, a file URI naming a host, a cut-short percent escape, and a file that does not exist.
TEST(WallpaperPortal, RefusesWhatItCannotSetWithoutADialog) {
    PortalService service;
    const std::string picture = service.home.at("sea.png");
    put(picture, "png");
    const std::pair<std::string, VariantMap> refused[] = {
        {portals::uri::file_uri(picture), {{"set-on", Variant("Background")}, {"show-preview", Variant(true)}}},
        {portals::uri::file_uri(picture), {{"set-on", Variant("")}}},
        {"https://example.org/sea.png", {{"show-preview", Variant(true)}}},
        {"file://host" + picture, {{"show-preview", Variant(true)}}},
        {"file:///a%2", {}},
        {portals::uri::file_uri(service.home.at("missing.png")), {}},
    };
    for (const auto& [address, options] : refused)
        EXPECT_EQ(code_of(service.call(wallpaper, "SetWallpaperURI", set_wallpaper("/r/w", address, options))), 2u)
            << address;
    EXPECT_TRUE(service.shown().empty());
    // The listener has heard only the first, empty state, and no record file was written.
    EXPECT_EQ(service.wallpapers(), (std::vector<protocol::PortalWallpaper>{{}}));
    EXPECT_FALSE(std::filesystem::exists(service.home.at("state/velmora/wallpaper/wallpaper.json")));
}

TEST(WallpaperPortal, ACopyIsRecordedAndShownAfterThePreviewIfAsked) {
    PortalService service;
    const std::string dir = service.home.at("state/velmora/wallpaper");
    const std::string picture = service.home.at("sea side.png");
    put(picture, "the sea");

    // set-on of another type counts as absent: both.
    ASSERT_EQ(code_of(service.call(wallpaper, "SetWallpaperURI",
                                   set_wallpaper("/r/w1", portals::uri::file_uri(picture), {{"set-on", Variant(std::uint32_t{1})}}))),
              0u);
    EXPECT_TRUE(service.shown().empty()) << "no preview asked, none shown";
    // Entry 0 is the empty state heard first and entry 1 the state after this set.
    auto shown = service.wallpapers();
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_TRUE(shown[1].background);
    EXPECT_EQ(shown[1].background, shown[1].lockscreen);
    EXPECT_EQ(std::filesystem::path(*shown[1].background).parent_path(), dir);
    EXPECT_EQ(contents(*shown[1].background), "the sea");
    EXPECT_EQ(contents(dir + "/wallpaper.json"),
              "{\"background\":\"" + *shown[1].background + "\",\"lockscreen\":\"" + *shown[1].background + "\"}");

    // Starts a lockscreen call that asks for a preview, checks that the dialog names the caller's
    // own path and not the copy, then answers it and returns the call's code.
    const auto previewed = [&](const std::string& handle, Answer answer) {
        auto call = calling(service, wallpaper, "SetWallpaperURI",
                            set_wallpaper(handle, portals::uri::file_uri(picture),
                                          {{"show-preview", Variant(true)}, {"set-on", Variant("lockscreen")}}));
        EXPECT_TRUE(eventually([&] { return service.shown().size() == 1; }));
        const auto item = service.shown().at(0);
        EXPECT_EQ(body_of<protocol::PortalKind::Wallpaper>(item),
                  (protocol::WallpaperDialog{picture, protocol::WallpaperTarget::Lockscreen}));
        service.portals->answer(item.id, std::move(answer));
        return code_of(call.get());
    };
    // Canceled gives 1 and Refused gives 2, and neither changes what was heard.
    EXPECT_EQ(previewed("/r/w2", Answer::Canceled{}), 1u);
    EXPECT_EQ(service.wallpapers().size(), 2u);
    EXPECT_EQ(previewed("/r/w3", Answer::Refused{}), 2u);
    // Only an Access answer sets the wallpaper; the background stays while the lockscreen gets a
    // new copy.
    EXPECT_EQ(previewed("/r/w4", Answer::Access{}), 0u);
    shown = service.wallpapers();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].background, shown[1].background);
    ASSERT_TRUE(shown[2].lockscreen);
    EXPECT_NE(shown[2].lockscreen, shown[1].lockscreen);
    EXPECT_TRUE(std::filesystem::exists(*shown[2].background));
}

// An unparsable record loads as the empty state, and show_through hands the current state to the
// listener straight away.
TEST(WallpaperPortal, AnUnreadableRecordIsForgottenAndTheListenerHearsItAtOnce) {
    TempFolder dir;
    put(dir.at("wallpaper.json"), "not json");
    const auto pictures = portals::Pictures::load(dir.path());
    std::vector<protocol::PortalWallpaper> heard;
    pictures->show_through([&](protocol::PortalWallpaper now) { heard.push_back(std::move(now)); });
    EXPECT_EQ(heard, (std::vector<protocol::PortalWallpaper>{{}}));
    put(dir.at("b.png"), "b");
    ASSERT_TRUE(pictures->set(protocol::WallpaperTarget::Background, dir.at("b.png"), 5));
    ASSERT_EQ(heard.size(), 2u);
    // The number passed to set names the copy, so 5 gives "background-5.png" in the folder, and
    // the lockscreen stays unset.
    EXPECT_EQ(heard[1], (protocol::PortalWallpaper{dir.at("background-5.png"), std::nullopt}));

    // With nowhere to keep a copy, nothing is set and nobody is told.
    const auto nowhere = portals::Pictures::unkept("no folder of this user's own");
    int told = 0;
    nowhere->show_through([&](protocol::PortalWallpaper) { ++told; });
    EXPECT_FALSE(nowhere->set(protocol::WallpaperTarget::Background, dir.at("b.png"), 6));
    EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace velmora::compositor::testing

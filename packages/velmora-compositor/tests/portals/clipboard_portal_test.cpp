// The Clipboard portal called straight at the backend, as the front end calls it for a
// remote-desktop session, with the event loop's hook recorded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "portals/portal_bus.hpp"
#include "portals/started_remote.hpp"

namespace velmora::compositor::testing {
namespace {

using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;

constexpr const char* clipboard = "org.freedesktop.impl.portal.Clipboard";

// A portal service with three remote sessions: /s/shares and /s/private are started with opposite
// flags, and the tests expect the clipboard to be refused to /s/private; /s/new is never started.
struct ClipboardPortal {
    PortalService service;
    std::mutex lock;
    std::vector<portal_clipboard::Selection> selections;

    ClipboardPortal() {
        auto& remotes = *service.portals->backends().remotes;
        // The sessions map is filled while holding the remotes lock, the same lock the test takes
        // later to read it.
        std::lock_guard hold(remotes.lock);
        remotes.sessions.emplace("/s/shares", started_remote(true));
        remotes.sessions.emplace("/s/private", started_remote(false));
        remotes.sessions.emplace("/s/new", portals::Remote{});
    }
    // Until attach() is called, offers and reads fail with "the desktop has no clipboard yet". The
    // hook records every selection under the mutex and always succeeds.
    void attach() {
        service.portals->attach(unheard_eis(), [this](portal_clipboard::Selection selection) -> Result<Unit, std::string> {
            std::lock_guard hold(lock);
            selections.push_back(std::move(selection));
            return Unit{};
        });
    }
    Result<dbus::Message, dbus::Error> set_selection(const std::string& session, VariantMap options) {
        return service.call(clipboard, "SetSelection", dbus::pack(ObjectPath{session}, options));
    }
    Result<dbus::Message, dbus::Error> read(const std::string& session) {
        return service.call(clipboard, "SelectionRead", dbus::pack(ObjectPath{session}, std::string("text/plain")));
    }
};

// The two types are the ones the order test expects back in the first Offer.
const VariantMap offered{{"mime_types", Variant::of(std::vector<std::string>{"text/plain", "image/png"})}};

// Each call is built to pass every check before the one it targets, so the error it gets shows
// which check runs first: session exists, session started, clipboard granted, options valid,
// clipboard attached.
TEST(ClipboardPortal, RefusesInTheOrderOfItsChecks) {
    ClipboardPortal portal;
    const char* invalid = "org.freedesktop.DBus.Error.InvalidArgs";
    // The session is tested before any option is read.
    expect_error(portal.service.call(clipboard, "RequestClipboard", dbus::pack(ObjectPath{"/s/none"}, VariantMap{})),
                 invalid, "no session /s/none");
    expect_error(portal.set_selection("/s/none", {}), invalid, "no session /s/none");
    expect_error(portal.read("/s/none"), invalid, "no session /s/none");
    expect_error(portal.set_selection("/s/new", {}), "org.freedesktop.DBus.Error.Failed", "session /s/new has not started");
    expect_error(portal.read("/s/private"), "org.freedesktop.DBus.Error.AccessDenied",
                 "the session was not granted the clipboard");
    // mime_types given as a single string instead of a string list counts as missing.
    expect_error(portal.set_selection("/s/shares", {{"mime_types", Variant("text/plain")}}), invalid, "no mime_types");
    expect_error(portal.set_selection("/s/shares", offered), "org.freedesktop.DBus.Error.Failed",
                 "the desktop has no clipboard yet");
    expect_error(portal.read("/s/shares"), "org.freedesktop.DBus.Error.Failed", "the desktop has no clipboard yet");

    // RequestClipboard is accepted even for the unstarted session, and it sets the session's
    // clipboard_requested flag.
    EXPECT_TRUE(portal.service.call(clipboard, "RequestClipboard", dbus::pack(ObjectPath{"/s/new"}, VariantMap{})).ok());
    auto& remotes = *portal.service.portals->backends().remotes;
    std::lock_guard hold(remotes.lock);
    EXPECT_TRUE(remotes.sessions.at("/s/new").clipboard_requested);
}

TEST(ClipboardPortal, OffersAndReadsReachTheLoopInOrder) {
    ClipboardPortal portal;
    portal.attach();
    ASSERT_TRUE(portal.set_selection("/s/shares", offered).ok());
    // An empty type list is still passed on as an Offer, not dropped.
    ASSERT_TRUE(portal.set_selection("/s/shares", {{"mime_types", Variant::of(std::vector<std::string>{})}}).ok());
    const auto read = portal.read("/s/shares");
    ASSERT_TRUE(read.ok()) << read.error().text();
    // The caller keeps the read end of the pipe, and the hook's Read carries the write end.
    const auto reader = std::get<0>(*read->read<dbus::UnixFd>());

    std::lock_guard hold(portal.lock);
    ASSERT_EQ(portal.selections.size(), 3u);
    const auto& offer = std::get<portal_clipboard::Offer>(portal.selections[0]);
    EXPECT_EQ(offer.session, "/s/shares");
    EXPECT_EQ(offer.mime_types, (std::vector<std::string>{"text/plain", "image/png"}));
    EXPECT_TRUE(std::get<portal_clipboard::Offer>(portal.selections[1]).mime_types.empty());
    auto& asked = std::get<portal_clipboard::Read>(portal.selections[2]);
    EXPECT_EQ(asked.mime_type, "text/plain");
    ASSERT_EQ(::write(asked.fd.get(), "hi", 2), 2);
    // Resetting the fd closes the write end, so the second read sees end of file only if no other
    // copy of that end stays open.
    asked.fd = OwnedFd();
    char text[8] = {};
    EXPECT_EQ(::read(reader.get(), text, sizeof text), 2);
    EXPECT_EQ(std::string(text), "hi");
    EXPECT_EQ(::read(reader.get(), text, sizeof text), 0);
}

TEST(ClipboardPortal, PastesAreWrittenOnlyByTheirSession) {
    ClipboardPortal portal;
    // An unknown serial is refused by SelectionWrite, yet SelectionWriteDone for the same serial
    // succeeds.
    expect_error(portal.service.call(clipboard, "SelectionWrite", dbus::pack(ObjectPath{"/s/shares"}, std::uint32_t{7})),
                 "org.freedesktop.DBus.Error.InvalidArgs", "no paste 7");
    EXPECT_TRUE(portal.service
                    .call(clipboard, "SelectionWriteDone", dbus::pack(ObjectPath{"/s/shares"}, std::uint32_t{7}, true))
                    .ok());

    int pipes[2];
    ASSERT_EQ(::pipe(pipes), 0);
    OwnedFd pasting(pipes[0]);
    // hold() files the write end of the pipe under /s/shares and returns the serial that
    // SelectionWrite asks for.
    const auto serial = portal.service.portals->backends().transfers->hold("/s/shares", OwnedFd(pipes[1]));
    expect_error(portal.service.call(clipboard, "SelectionWrite", dbus::pack(ObjectPath{"/s/private"}, serial)),
                 "org.freedesktop.DBus.Error.AccessDenied", "paste " + std::to_string(serial) + " is another session's");
    {
        // The returned writer is closed when this block ends.
        const auto taken = portal.service.call(clipboard, "SelectionWrite", dbus::pack(ObjectPath{"/s/shares"}, serial));
        ASSERT_TRUE(taken.ok()) << taken.error().text();
        const auto writer = std::get<0>(*taken->read<dbus::UnixFd>());
        ASSERT_EQ(::write(writer.get(), "data", 4), 4);
    }
    char text[8] = {};
    EXPECT_EQ(::read(pasting.get(), text, sizeof text), 4);
    // The read returns 0 only once every write end is closed, the held one included.
    EXPECT_EQ(::read(pasting.get(), text, sizeof text), 0) << "the backend keeps no copy of the descriptor";

    // GetAll on the clipboard interface gives exactly one property, Version 1.
    auto version = portal.service.call("org.freedesktop.DBus.Properties", "GetAll", dbus::pack(std::string(clipboard)));
    ASSERT_TRUE(version.ok());
    EXPECT_EQ(std::get<0>(*version->read<VariantMap>()), (VariantMap{{"Version", Variant(std::uint32_t{1})}}));
}

}  // namespace
}  // namespace velmora::compositor::testing

// The portal's folder dialog: the results read into one local path, and whole exchanges with
// the real portal front end (or a peer in its place) on a private session bus.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include "private_bus.hpp"
#include "program.hpp"
#include "support/spawn_program.hpp"
#include "velmora/dbus/connection.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/launch/app_host/folder_chooser.hpp"

namespace velmora::launch::folder_chooser {
namespace {

using namespace std::chrono_literals;
using dbus::Variant;
using dbus::VariantMap;

// Turns an Outcome into one string so that each table can compare a single text. The prefixes
// "folder ", "cancelled" and "failure " are what every expected outcome below starts with, and
// anything that is neither a Folder nor Cancelled is read as a Failure.
std::string described(const Outcome& outcome) {
    if (const auto* folder = std::get_if<Folder>(&outcome)) return "folder " + folder->path;
    if (std::holds_alternative<Cancelled>(outcome)) return "cancelled";
    return "failure " + std::get<Failure>(outcome).text;
}

// A portal results map holding only "uris", as a list of strings, the shape a successful chooser
// answer takes.
VariantMap uris(std::vector<std::string> list) { return {{"uris", Variant::of(list)}}; }

TEST(FirstFolder, TakesTheFirstLocalUriDecodingOnlyPercentEscapes) {
    const struct {
        VariantMap results;
        std::string outcome;
    } cases[] = {
        {uris({"file:///home/user/My%20Folder"}), "folder /home/user/My Folder"},
        {uris({"file:///tmp/a%2fb"}), "folder /tmp/a/b"},
        {uris({"file:///tmp/100%"}), "folder /tmp/100%"},
        {uris({"file:///tmp/x%zz%4"}), "folder /tmp/x%zz%4"},
        {uris({"file:///tmp/a+b?c#d"}), "folder /tmp/a+b?c#d"},
        {uris({"file:///tmp/%C3%A9"}), "folder /tmp/\xC3\xA9"},
        {uris({"file:///tmp/%FF"}), "folder /tmp/\xFF"},
        {uris({"file:///"}), "folder /"},
        // Only the first counts, even when a later one is the local one.
        {uris({"smb://server/share", "file:///tmp"}), "failure smb://server/share is not a local folder"},
        {uris({"file:///one", "file:///two"}), "folder /one"},
        {uris({"file://localhost/tmp"}), "failure file://localhost/tmp is not a local folder"},
        {uris({"file://server/share"}), "failure file://server/share is not a local folder"},
        {uris({"FILE:///tmp"}), "failure FILE:///tmp is not a local folder"},
        {uris({"file://"}), "failure file:// is not a local folder"},
        {uris({}), "failure the file chooser answered without a folder"},
        {{}, "failure the file chooser answered without a folder"},
        {{{"choices", Variant::of(std::vector<std::string>{"x"})}}, "failure the file chooser answered without a folder"},
        // Variants that each hold a string are a list of texts too.
        {{{"uris", Variant::array("v", {Variant::boxed(Variant("file:///boxed"))})}}, "folder /boxed"},
        {{{"uris", Variant("file:///tmp")}},
         "failure the file chooser's uris: a value of the type \"s\" is not a list of strings"},
        {{{"uris", Variant::array("v", {Variant::boxed(Variant(uint32_t{1}))})}},
         "failure the file chooser's uris: a value of the type \"av\" is not a list of strings"},
    };
    // first_folder is called with the results map alone, with no bus involved.
    for (const auto& c : cases) EXPECT_EQ(described(first_folder(c.results)), c.outcome);
}

// The Python peer that plays the chooser, started below as either "backend" or "portal".
const std::string fixture = std::string(VELMORA_SOURCE_DIR) + "/packages/velmora-launch/tests/fixtures/file_chooser.py";

// A private session bus with the test's file chooser on it, in either role of the fixture,
// and the real front end when it is the backend.
class ChooserBus {
public:
    // The fixture gets its role, the bus address and the scratch folder, where it reads
    // answer.json and appends to asked.jsonl. In the "portal" role it owns the front end's own
    // name and the constructor stops there; in the "backend" role a .portal file is written, whose
    // UseIn matches the XDG_CURRENT_DESKTOP given to the real front end, so that the front end
    // routes FileChooser calls to the fixture.
    explicit ChooserBus(const std::string& role) {
        peer_ = start({"/usr/bin/python3", fixture, role, bus.address(), folder.path()}, {}, "peer.log");
        const std::string name =
            role == "backend" ? "org.freedesktop.impl.portal.desktop.velmora" : "org.freedesktop.portal.Desktop";
        // EXPECT rather than ASSERT, since a constructor cannot return from the test; the peer's
        // log is shown on failure.
        EXPECT_TRUE(owned(name)) << testing::contents(folder.at("peer.log"));
        if (role != "backend") return;
        folder.put("portals/velmora.portal",
                   "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.velmora\n"
                   "Interfaces=org.freedesktop.impl.portal.FileChooser;\nUseIn=velmora\n");
        // HOME, XDG_RUNTIME_DIR and the portal folder all point into the scratch folder, and the
        // bus address is added by start().
        frontend_ = start({"/usr/libexec/xdg-desktop-portal", "-r"},
                          {"XDG_CURRENT_DESKTOP=velmora", "XDG_DESKTOP_PORTAL_DIR=" + folder.at("portals"),
                           "HOME=" + folder.path(), "XDG_RUNTIME_DIR=" + folder.path()},
                          "frontend.log");
        EXPECT_TRUE(owned("org.freedesktop.portal.Desktop")) << testing::contents(folder.at("frontend.log"));
    }
    // The front end is stopped before the peer, and each is reaped after SIGTERM; a pid of -1 or a
    // failed spawn is skipped. This runs before the members are destroyed, so the bus is still up
    // while both processes exit.
    ~ChooserBus() {
        for (pid_t pid : {frontend_, peer_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    ChooserBus(const ChooserBus&) = delete;
    ChooserBus& operator=(const ChooserBus&) = delete;

    // The chooser's next answer, as the fixture reads it.
    void answer(const std::string& json) const { folder.put("answer.json", json); }
    // What the chooser was asked, one JSON record a call.
    std::vector<json::Value> asked() const {
        // One record for each line of asked.jsonl; each line is dereferenced as parsed JSON
        // without a check.
        std::vector<json::Value> found;
        std::istringstream lines(testing::contents(folder.at("asked.jsonl")));
        for (std::string line; std::getline(lines, line);) found.push_back(*json::parse(line));
        return found;
    }
    // pick_folder on this bus as the session bus.
    Outcome pick(std::string_view title = "Load an unpacked extension") const {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        // pick_folder takes the session bus from the environment, and the setenv above changes it
        // for the whole test process, not just this call.
        return pick_folder(title);
    }

    // Declaration order matters: the bus exists before the client connects to it, and the folder
    // exists before start() writes logs into it.
    dbus::testing::PrivateBus bus;
    testing::Scratch folder;
    dbus::Connection client = bus.connect();

private:
    // The bus address is appended to the caller's environment, and the child's output goes to a
    // log file in the scratch folder.
    pid_t start(std::vector<std::string> argv, std::vector<std::string> environment, const std::string& log) {
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
        const pid_t pid = compositor::testing::spawn_program(std::move(argv), std::move(environment),
                                                             {.output_file = folder.at(log)});
        EXPECT_GT(pid, 0);
        return pid;
    }
    // Polls for up to 30 seconds until some connection owns the name.
    bool owned(const std::string& name) {
        return dbus::testing::eventually([&] { return dbus::testing::has_owner(client, name); }, 30s);
    }

    pid_t peer_ = -1;
    pid_t frontend_ = -1;
};

// Gives "" both when the key is missing and when it is not a string, so a "" comparison cannot
// tell the two apart.
std::string text_of(const json::Value& record, const std::string& key) {
    const json::Value* value = record.find(key);
    return value && value->kind() == json::Value::Kind::String ? value->as_string() : "";
}

TEST(FolderChooser, ThroughTheRealFrontEndEachCodeAndUriGivesItsOutcome) {
    ChooserBus chooser("backend");
    const struct {
        std::string answer;
        std::string outcome;
    } cases[] = {
        {R"({"code": 0, "uris": ["file:///tmp/My%20Folder"]})", "folder /tmp/My Folder"},
        {R"({"code": 1, "uris": ["file:///tmp"]})", "cancelled"},
        {R"({"code": 2})", "failure the file chooser failed with response 2"},
        {R"({"code": 0, "uris": ["file://localhost/tmp"]})", "failure file://localhost/tmp is not a local folder"},
        // Another connection's Response on the same path comes first and is passed over.
        {R"({"code": 0, "uris": ["file:///tmp/real"], "forge": true})", "folder /tmp/real"},
        // The app takes the path as text: bytes that are not UTF-8 are refused, not mangled.
        {R"({"code": 0, "uris": ["file:///tmp/%FF"]})", "failure the chosen folder's path is not UTF-8"},
    };
    for (const auto& c : cases) {
        chooser.answer(c.answer);
        EXPECT_EQ(described(chooser.pick()), c.outcome) << c.answer;
    }

    const auto asked = chooser.asked();
    // ASSERT, so that asked[0] and asked[1] below are in range.
    ASSERT_EQ(asked.size(), std::size(cases));
    EXPECT_EQ(text_of(asked[0], "title"), "Load an unpacked extension");
    EXPECT_EQ(text_of(asked[0], "parent"), "");
    // A request object of the front end's own for each call.
    EXPECT_TRUE(text_of(asked[0], "handle").ends_with("/velmora_settings")) << text_of(asked[0], "handle");
    EXPECT_NE(text_of(asked[0], "handle"), text_of(asked[1], "handle"));
    // The options as the backend receives them; handle_token is absent here but present when the
    // fixture plays the front end itself.
    EXPECT_EQ(json::to_string(*asked[0].find("options")),
              R"({"accept_label":["s","Load"],"directory":["b",true],"modal":["b",true]})");
}

// The fixture stands in for the front end, and choose_folder runs on the test's own client
// connection rather than one made from the environment.
TEST(FolderChooser, AsksWithExactlyItsOptionsAndTakesAnEarlyAnswerOnItsOwnPath) {
    ChooserBus chooser("portal");
    // Both Responses come before the reply that names the path.
    chooser.answer(R"({"then": "early", "code": 0, "uris": ["file:///mine"]})");
    EXPECT_EQ(described(choose_folder(chooser.client, "Pick")), "folder /mine");

    const auto asked = chooser.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(text_of(asked[0], "title"), "Pick");
    EXPECT_EQ(text_of(asked[0], "parent"), "");
    EXPECT_EQ(json::to_string(*asked[0].find("options")),
              R"({"accept_label":["s","Load"],"directory":["b",true],"handle_token":["s","velmora_settings"],)"
              R"("modal":["b",true]})");

    // "bad" makes the fixture send a Response whose arguments have the wrong signature; the D-Bus
    // error is quoted in the failure.
    chooser.answer(R"({"then": "bad", "code": 0})");
    EXPECT_EQ(described(choose_folder(chooser.client, "Pick")),
              "failure the portal's answer is not a response: org.freedesktop.DBus.Error.InvalidArgs: "
              "the arguments have the signature \"s\", not \"ua{sv}\"");
}

// A fixture that never replies must make the call fail with NoReply after about two seconds; 1900
// ms leaves room for timer slack, and 10 s bounds a slow machine.
TEST(FolderChooser, APortalThatDoesNotReplyFailsAfterTwoSeconds) {
    ChooserBus chooser("portal");
    chooser.answer(R"({"then": "never"})");
    const auto started = std::chrono::steady_clock::now();
    const std::string outcome = described(chooser.pick());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(outcome.starts_with("failure the file chooser portal did not open: org.freedesktop.DBus.Error.NoReply"))
        << outcome;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 10s);
}

// "hold" makes the fixture accept the request and never answer.
TEST(FolderChooser, ABusThatClosesWhileTheDialogIsOpenEndsTheWait) {
    ChooserBus chooser("portal");
    chooser.answer(R"({"then": "hold"})");
    auto waiting = std::async(std::launch::async, [&] { return described(choose_folder(chooser.client, "Pick")); });
    // Waits until the request has arrived, so that the dialog is open before the bus closes.
    ASSERT_TRUE(dbus::testing::eventually([&] { return chooser.asked().size() == 1; }, 20s));
    // Still pending after 100 ms means choose_folder waits with no timeout of its own; only the
    // bus closing may end it.
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "there is no bound on the wait";
    chooser.bus.stop();
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "failure the session bus closed before the file chooser answered");
}

// A reachable bus where nobody owns the portal name gives ServiceUnknown, while an address with no
// socket fails before any call.
TEST(FolderChooser, NoPortalOrNoBusIsAFailure) {
    dbus::testing::PrivateBus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    const std::string lonely = described(pick_folder("Pick"));
    EXPECT_TRUE(lonely.starts_with("failure the file chooser portal did not open: "
                                   "org.freedesktop.DBus.Error.ServiceUnknown"))
        << lonely;

    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora/bus", 1);
    const std::string unreachable = described(pick_folder("Pick"));
    EXPECT_TRUE(unreachable.starts_with("failure cannot reach the session bus: ")) << unreachable;
}

}  // namespace
}  // namespace velmora::launch::folder_chooser

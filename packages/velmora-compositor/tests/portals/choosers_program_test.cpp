// The file chooser, the application chooser and the mail client in the running compositor, as
// an application reaches them through the real portal front end: OpenFile and OpenURI with
// "ask" put the question on the shell page and the page's answer goes back to the application;
// ComposeEmail starts the user's mail client as a client of the desktop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "portals/portal_bus.hpp"
#include "support/chrome_page.hpp"
#include "support/running_compositor.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using testing::ChromePage;
using testing::RunningCompositor;
using testing::TempFolder;

// The next portal_requests line whose items hold `text`.
std::optional<std::string> requests_with(ChromePage& page, const std::string& text) {
    // Polls the page in half-second reads for up to 20 seconds and skips every line of another
    // type or without the text, so a missing request gives nullopt instead of blocking the test.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        auto line = page.line(500ms);
        if (line && testing::type_of(*line) == "portal_requests" && line->find(text) != std::string::npos) return line;
    }
    return std::nullopt;
}

// For a line holding "items":[{"id":17,... this gives "17"; for a line whose items list is empty,
// or a line with no items, it gives the empty string.
std::string first_id(const std::string& line) {
    std::smatch found;
    return std::regex_search(line, found, std::regex(R"("items":\[\{"id":(\d+))")) ? found[1].str() : "";
}

// A failed NameHasOwner call counts as not owned, so the polling callers keep waiting until their
// deadline instead of failing at once.
bool owned(dbus::Connection& client, const std::string& name) {
    auto answer = client.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               dbus::pack(name)});
    return answer && std::get<0>(*answer->read<bool>());
}

// Which installed applications open which types, as the front end's library looks them up.
void index(const TempFolder& folder, const std::string& lines) {
    // The cache is written whole each time, so a later call must list every mapping again, as the
    // chooser test does when it adds a second application.
    testing::put(folder.at("data/applications/mimeinfo.cache"), "[MIME Cache]\n" + lines);
}

// An installed application that writes down its arguments.
void install(const TempFolder& folder, const std::string& id, const std::string& mime_types) {
    // The desktop entry's Exec passes a single %u, so the script's .args file ends up holding just
    // the URI or address it was launched with.
    const std::filesystem::path apps = folder.path() / "data" / "applications";
    std::filesystem::create_directories(apps);
    const std::string script = folder.at(id + ".sh");
    // The arguments go to a temporary file first and are then moved into place, so the .args file
    // appears only once it is complete.
    testing::put(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
    ::chmod(script.c_str(), 0755);
    testing::put((apps / (id + ".desktop")).string(), "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" +
                                                          script + " %u\nMimeType=" + mime_types + "\n");
}

// The compositor answering the portal on a private bus, with the front end routed to it; the
// applications installed in the folder's data/applications.
class PortalDesktop : public ::testing::Test {
protected:
    void start() {
        // The DIRS variables point at a folder named nowhere, which keeps the machine's installed
        // applications and settings out of every lookup, so only the folder's data/applications is
        // seen.
        const std::vector<std::string> data = {"XDG_DATA_HOME=" + folder.at("data"), "XDG_DATA_DIRS=" + folder.at("nowhere"),
                                               "XDG_CONFIG_HOME=" + folder.at("config"),
                                               "XDG_CONFIG_DIRS=" + folder.at("nowhere")};
        std::vector<std::string> environment = data;
        // The compositor registers its portal backend on the private bus, not on the user's
        // session bus.
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
        compositor.start({}, environment);
        ASSERT_TRUE(compositor.published()) << compositor.log();
        page.emplace(compositor.chrome_socket());
        page->greet_as_a_shell();
        // The front end is started only once the backend owns its name on the bus, and start()
        // stops at the first failed assertion.
        ASSERT_TRUE(dbus::testing::eventually(
            [&] { return owned(client, "org.freedesktop.impl.portal.desktop.velmora"); }, 20s))
            << compositor.log();

        // The front end gets the same data and bus variables as the compositor, plus the desktop
        // name and portal directory that point it at the velmora backend, and a home and runtime
        // directory inside the test's own folders.
        environment.insert(environment.end(), {"XDG_CURRENT_DESKTOP=velmora", "XDG_DESKTOP_PORTAL_DIR=" VELMORA_PORTAL_DIR,
                                               "HOME=" + folder.path().string(),
                                               "XDG_RUNTIME_DIR=" + compositor.runtime_dir()});
        // The front end's output goes to frontend.log, which the assertions print when they fail.
        frontend = testing::spawn_program({"/usr/libexec/xdg-desktop-portal", "-r"}, environment,
                                          {.output_file = folder.at("frontend.log")});
        ASSERT_GT(frontend, 0);
        ASSERT_TRUE(dbus::testing::eventually([&] { return owned(client, "org.freedesktop.portal.Desktop"); }, 30s))
            << testing::contents(folder.at("frontend.log"));
    }

    // frontend stays -1 when start() never spawned it, so nothing is killed then; the process is
    // reaped before the compositor is stopped.
    ~PortalDesktop() override {
        if (frontend > 0) {
            ::kill(frontend, SIGTERM);
            ::waitpid(frontend, nullptr, 0);
        }
        if (compositor.running()) compositor.stop();
    }

    std::string frontend_log() const { return testing::contents(folder.at("frontend.log")); }

    // Members are destroyed in reverse order, so the client connection closes before the private
    // bus goes away.
    dbus::testing::PrivateBus bus;
    TempFolder folder;
    // The compositor is built from the folder, so the folder is declared before it.
    RunningCompositor compositor{folder};
    std::optional<ChromePage> page;
    // The client connects when the fixture is built, before start(), because owned() polls through
    // it.
    dbus::Connection client = bus.connect();
    pid_t frontend = -1;
};

TEST_F(PortalDesktop, OpenUriWithAskShowsThePageTheChoicesAndStartsThePick) {
    install(folder, "org.example.Viewer", "x-scheme-handler/https;");
    index(folder, "x-scheme-handler/https=org.example.Viewer.desktop;\n");
    start();
    // Listening starts before the call, so the Response cannot be missed.
    testing::Heard responses(client, "type='signal',interface='org.freedesktop.portal.Request',member='Response'");
    // The "ask" option forces the chooser even though one application already handles https, and
    // the handle token names the request.
    const auto opened = client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                     "org.freedesktop.portal.OpenURI", "OpenURI",
                                     dbus::pack(std::string(""), std::string("https://example.org/a?b"),
                                                VariantMap{{"ask", Variant(true)}, {"handle_token", Variant("t1")}})});
    ASSERT_TRUE(opened.ok()) << opened.error().text();

    const auto asked = requests_with(*page, R"("kind":"app_chooser")");
    ASSERT_TRUE(asked) << frontend_log() << compositor.log();
    // Only the application indexed before start is offered at first.
    EXPECT_NE(asked->find(R"("choices":["org.example.Viewer"])"), std::string::npos) << *asked;
    // An application installed while the dialog is up joins its list.
    install(folder, "org.example.Reader", "x-scheme-handler/https;");
    index(folder, "x-scheme-handler/https=org.example.Viewer.desktop;org.example.Reader.desktop;\n");
    // The request is shown again with the new application, and an unchanged id means the same
    // request was updated, not a second one opened.
    const auto updated = requests_with(*page, R"("org.example.Reader")");
    ASSERT_TRUE(updated) << frontend_log();
    const std::string id = first_id(*updated);
    ASSERT_EQ(id, first_id(*asked)) << *updated;
    page->say(R"({"type":"answer_portal_request","id":)" + id +
              R"(,"answer":{"kind":"app_chooser","choice":"org.example.Reader"}})");

    // A Response code of 0 means the request succeeded.
    ASSERT_TRUE(responses.count_reaches(1)) << frontend_log();
    EXPECT_EQ(std::get<0>(*responses.messages()[0].read<std::uint32_t, VariantMap>()), 0u);
    // The chosen application gets the URI exactly as passed, query included.
    EXPECT_EQ(testing::when_written(folder.at("org.example.Reader.sh.args")), "https://example.org/a?b\n");
    // Once answered, the request leaves the page's list.
    EXPECT_TRUE(requests_with(*page, R"("items":[])"));
}

TEST_F(PortalDesktop, OpenFileAsksThePageAndAClosedRequestLeavesIt) {
    start();
    testing::Heard responses(client, "type='signal',interface='org.freedesktop.portal.Request',member='Response'");
    // Each call passes its own token, so the two requests get separate handles.
    const auto open = [&](const std::string& token) {
        return client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                            "org.freedesktop.portal.FileChooser", "OpenFile",
                            dbus::pack(std::string(""), std::string("Open a Letter"),
                                       VariantMap{{"handle_token", Variant(token)}})});
    };
    ASSERT_TRUE(open("f1").ok());
    const auto asked = requests_with(*page, R"("kind":"file_chooser")");
    ASSERT_TRUE(asked) << frontend_log() << compositor.log();
    EXPECT_NE(asked->find(R"("mode":"open")"), std::string::npos) << *asked;
    EXPECT_NE(asked->find(R"("app_id":"")"), std::string::npos) << *asked;
    page->say(R"({"type":"answer_portal_request","id":)" + first_id(*asked) +
              R"(,"answer":{"kind":"file_chooser","paths":["/tmp/a b#%.txt"],"choices":{}}})");
    ASSERT_TRUE(responses.count_reaches(1)) << frontend_log();
    auto [code, results] = *responses.messages()[0].read<std::uint32_t, VariantMap>();
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(dbus::lookup<std::vector<std::string>>(results, "uris"),
              (std::vector<std::string>{"file:///tmp/a%20b%23%25.txt"}));
    EXPECT_TRUE(requests_with(*page, R"("items":[])"));

    // The application closes its request: the page's list empties without an answer.
    const auto second = open("f2");
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(requests_with(*page, R"("kind":"file_chooser")"));
    // OpenFile's reply is the request's object path, and Close is called on that path.
    const std::string handle = std::get<0>(*second->read<ObjectPath>()).value;
    ASSERT_TRUE(client.call({"org.freedesktop.portal.Desktop", handle, "org.freedesktop.portal.Request", "Close", {}}).ok());
    // No answer is given; closing alone has to take the request off the page.
    EXPECT_TRUE(requests_with(*page, R"("items":[])")) << frontend_log();
}

TEST_F(PortalDesktop, ComposeEmailStartsTheMailClientAsADesktopClient) {
    // The mail client is only installed, and no cache line is written for it.
    install(folder, "org.example.Mail", "x-scheme-handler/mailto;");
    start();
    testing::Heard responses(client, "type='signal',interface='org.freedesktop.portal.Request',member='Response'");
    const auto composed = client.call(
        {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Email",
         "ComposeEmail",
         dbus::pack(std::string(""), VariantMap{{"address", Variant("a@b.c")},
                                                {"subject", Variant("Hi there")},
                                                {"handle_token", Variant("e1")}})});
    ASSERT_TRUE(composed.ok()) << composed.error().text();
    // ComposeEmail puts no question on the page; the Response comes without a page answer.
    ASSERT_TRUE(responses.count_reaches(1)) << frontend_log();
    EXPECT_EQ(std::get<0>(*responses.messages()[0].read<std::uint32_t, VariantMap>()), 0u) << compositor.log();
    // The address and subject are joined into one mailto URI, with the space in "Hi there" written
    // as %20.
    EXPECT_EQ(testing::when_written(folder.at("org.example.Mail.sh.args")), "mailto:a@b.c?subject=Hi%20there\n");
}

}  // namespace
}  // namespace velmora::compositor

// The Email portal: the message's mailto: URI, and the user's mail client started on it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "portals/portal_bus.hpp"
#include "velmora/compositor/portals/email.hpp"

namespace velmora::compositor::testing {
namespace {

using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using portals::Message;

// Each case traces one field: the empty message gives bare "mailto:"; address leads and addresses
// follow comma-joined, with space as %20 and comma as %2C while @ stays; cc repeats once per
// entry; an empty subject still appears as "subject="; &, / and ? in the body and the UTF-8 bytes
// of é are percent-encoded; slashes in attachments are encoded; the full case fixes the order cc,
// bcc, subject, body, attach.
TEST(Email, EachFieldIsEncodedOnItsOwnAndKeepsItsPlace) {
    struct Case {
        Message message;
        const char* uri;
    };
    const Case cases[] = {
        {{}, "mailto:"},
        {{.address = "a@b.c", .addresses = {"d e@f", "g,h@i"}}, "mailto:a@b.c,d%20e@f,g%2Ch@i"},
        {{.addresses = {"x@y"}, .cc = {"c1@d", "c2@d"}}, "mailto:x@y?cc=c1@d&cc=c2@d"},
        {{.subject = ""}, "mailto:?subject="},
        {{.body = "1 & 2/?\xc3\xa9"}, "mailto:?body=1%20%26%202%2F%3F%C3%A9"},
        {{.attachments = {"/tmp/a b.pdf"}}, "mailto:?attach=%2Ftmp%2Fa%20b.pdf"},
        {{.address = "a@b",
          .cc = {"c@d"},
          .bcc = {"e@f"},
          .subject = "s",
          .body = "b",
          .attachments = {"/x", "/y"}},
         "mailto:a@b?cc=c@d&bcc=e@f&subject=s&body=b&attach=%2Fx&attach=%2Fy"},
    };
    for (const Case& c : cases) EXPECT_EQ(portals::mailto(c.message), c.uri);
}

// Started programs, reaped when the test ends.
struct Started {
    // Taken both by the portal's start callback, which records each pid, and by tests that read
    // the list.
    std::mutex lock;
    std::vector<pid_t> pids;
    // Waits for every recorded child, so the test does not end with children left unreaped; it
    // blocks until each has exited.
    ~Started() {
        for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }
};

class MailClient : public ::testing::Test {
protected:
    // Builds two mailto handlers under data/applications and two lists that name different ones,
    // so which handler wins shows in whether the arguments file appears.
    MailClient() {
        const std::filesystem::path apps = fixtures.path() / "data" / "applications";
        std::filesystem::create_directories(apps);
        std::filesystem::create_directories(fixtures.path() / "config");
        // Records its arguments, one a line, and only then shows the file.
        put(fixtures.at("record.sh"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" " +
                                          fixtures.at("arguments") + "\n");
        ::chmod(fixtures.at("record.sh").c_str(), 0755);
        // The recording script is run as "--compose" followed by the URI, so the arguments file
        // holds exactly those two lines.
        put((apps / "mail.desktop").string(), "[Desktop Entry]\nType=Application\nName=Mail\nExec=" +
                                                  fixtures.at("record.sh") +
                                                  " --compose %u\nMimeType=x-scheme-handler/mailto;\n");
        // Runs false and records nothing: if this entry were chosen, no arguments file would
        // appear.
        put((apps / "other.desktop").string(),
            "[Desktop Entry]\nType=Application\nName=Other\nExec=false %u\nMimeType=x-scheme-handler/mailto;\n");
        // The desktop's own list comes before the shared one.
        put(fixtures.at("config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/mailto=other.desktop\n");
        put(fixtures.at("config/velmora-mimeapps.list"), "[Default Applications]\nx-scheme-handler/mailto=mail.desktop\n");
    }

    // Points the XDG data and config search at the fixtures, with the shared dirs at a missing
    // folder so no system handler can answer; the start callback only records the pid instead of
    // waiting on it.
    PortalOptions options() {
        return {.environment = {{"XDG_DATA_HOME", fixtures.at("data")},
                                {"XDG_DATA_DIRS", fixtures.at("nowhere")},
                                {"XDG_CONFIG_HOME", fixtures.at("config")},
                                {"XDG_CONFIG_DIRS", fixtures.at("nowhere")}},
                .start = [this](std::vector<std::string> command) {
                    const pid_t pid = spawn_program(std::move(command), {});
                    std::lock_guard hold(started.lock);
                    started.pids.push_back(pid);
                }};
    }

    // Calls ComposeEmail with request handle /r/e, an app id and an empty parent window, and
    // returns the response code; a failed call yields 99, a code no test expects, and any response
    // must come with empty results.
    std::uint32_t compose(PortalService& service, const VariantMap& options) {
        auto reply = service.call("org.freedesktop.impl.portal.Email", "ComposeEmail",
                                  dbus::pack(ObjectPath{"/r/e"}, std::string("org.example.App"), std::string(""), options));
        EXPECT_TRUE(reply.ok()) << reply.error().text();
        if (!reply) return 99;
        auto [response, results] = *reply->read<std::uint32_t, VariantMap>();
        EXPECT_TRUE(results.empty());
        return response;
    }

    TempFolder fixtures;
    Started started;
};

TEST_F(MailClient, TheChosenMailClientGetsTheMessageAsItsLastArgument) {
    PortalService service(options());
    const VariantMap message{{"address", Variant("a@b.c")},
                             {"addresses", Variant::array("v", {Variant::boxed(Variant("not@taken"))})},
                             {"cc", Variant::of(std::vector<std::string>{"x,y@z"})},
                             {"subject", Variant("")},
                             {"body", Variant("1 & 2")},
                             {"bcc", Variant("not a list")},
                             {"activation_token", Variant("ignored")}};
    EXPECT_EQ(compose(service, message), 0u);
    EXPECT_EQ(when_written(fixtures.at("arguments")), "--compose\nmailto:a@b.c?cc=x%2Cy@z&subject=&body=1%20%26%202\n");
}

TEST_F(MailClient, NoMailClientOrAnUnreadableExecLineAnswersTwo) {
    PortalService service(options());
    // The Exec line has an unclosed quote, so the handler is found but cannot be parsed into a
    // command.
    put(fixtures.at("config/velmora-mimeapps.list"), "[Default Applications]\nx-scheme-handler/mailto=broken.desktop\n");
    put(fixtures.at("data/applications/broken.desktop"),
        "[Desktop Entry]\nType=Application\nName=Broken\nExec=\"unclosed %u\nMimeType=text/plain;\n");
    std::filesystem::remove(fixtures.at("data/applications/mail.desktop"));
    std::filesystem::remove(fixtures.at("data/applications/other.desktop"));
    // Looked up anew for each message: the broken entry is the handler now.
    EXPECT_EQ(compose(service, {{"address", Variant("a@b")}}), 2u);
    // With the broken entry gone too, no handler is left at all, and the answer is still 2.
    std::filesystem::remove(fixtures.at("data/applications/broken.desktop"));
    EXPECT_EQ(compose(service, {{"address", Variant("a@b")}}), 2u);
    // Neither failure may start anything: no arguments file and no recorded pid.
    EXPECT_FALSE(std::filesystem::exists(fixtures.at("arguments")));
    std::lock_guard hold(started.lock);
    EXPECT_TRUE(started.pids.empty());
}

}  // namespace
}  // namespace velmora::compositor::testing

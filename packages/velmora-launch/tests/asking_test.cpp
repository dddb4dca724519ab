// The verbs for a running desktop against a desktop of the test's own on a Unix socket: the
// request line it is sent, and what each answer makes of the verb.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "program.hpp"
#include "velmora/launch/asking.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::launch {
namespace {

using testing::velmora;

// Answers one connection with `answer` (none: closes without a word) once the whole
// request has come, and keeps the request line.
class FakeDesktop {
public:
    FakeDesktop(const std::string& path, std::optional<std::string> answer) : path_(path) {
        listener_ = OwnedFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_.get(), 4), 0);
        thread_ = std::thread([this, answer = std::move(answer)] {
            OwnedFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.valid()) return;
            char buffer[4096];
            for (ssize_t got; (got = ::read(client.get(), buffer, sizeof buffer)) > 0;) {
                request_.append(buffer, static_cast<std::size_t>(got));
            }
            if (answer) (void)!::write(client.get(), answer->data(), answer->size());
        });
    }
    ~FakeDesktop() {
        if (thread_.joinable()) {
            ::shutdown(listener_.get(), SHUT_RDWR);
            thread_.join();
        }
    }
    // Waits for the exchange to end; the line the desktop got.
    const std::string& request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }
    std::string environment() const { return "VELMORA_SOCK=" + path_; }

private:
    std::string path_;
    OwnedFd listener_;
    std::string request_;
    std::thread thread_;
};

struct Exchange {
    std::vector<std::string> arguments;
    std::string request;  // the line the desktop gets
    std::string answer;   // the line it gives
    int status;
    std::string out;
    std::string err;
};

TEST(Asking, EachVerbSendsItsRequestAndShowsTheAnswer) {
    testing::Scratch scratch;
    const std::string module = scratch.put("apps/notes/notes.js", "export default 1");
    const std::string here = scratch.path();
    const std::vector<Exchange> exchanges{
        {{"which-shell"}, R"({"type":"which_shell"})", R"({"type":"shell","module":"/s/shell.js"})", 0,
         "/s/shell.js\n", ""},
        {{"open-url", "a b#c"}, R"({"type":"open_url","url":"file://)" + here + R"(/a%20b%23c"})",
         R"({"type":"opened"})", 0, "", ""},
        {{"open-app", "https://h/a b"}, R"({"type":"open_app","url":"https://h/a b"})", R"({"type":"opened","x":1})",
         0, "", ""},
        {{"run-app", "apps/./notes/../notes/notes.js"},
         R"({"type":"run_app","root":")" + here + R"(/apps/notes","module":"notes.js"})", R"({"type":"opened"})", 0,
         "", ""},
        {{"screenshot", "shot.png"}, R"({"type":"screenshot","file":")" + here + R"(/shot.png"})",
         R"({"type":"captured","file":"/x/shot.png"})", 0, "/x/shot.png\n", ""},
        {{"screenshot"}, R"({"type":"screenshot","file":null})", R"({"type":"canceled"})", 1, "",
         "velmora: the screenshot was canceled\n"},
        {{"screenshot"}, R"({"type":"screenshot","file":null})", R"({"type":"copied"})", 0, "",
         "velmora: the screenshot was copied to the clipboard\n"},
        {{"send-shell", "focus", "right"}, R"({"type":"send_shell","command":["focus","right"]})",
         R"({"type":"sent"})", 0, "", ""},
        {{"disable-while-typing"}, R"({"type":"disable_while_typing","to":null})",
         R"({"enabled":true,"type":"disable_while_typing"})", 0, "on\n", ""},
        {{"disable-while-typing", "toggle"}, R"({"type":"disable_while_typing","to":"toggle"})",
         R"({"type":"disable_while_typing","enabled":false})", 0, "off\n", ""},
        {{"open-url", "https://h"}, R"({"type":"open_url","url":"https://h"})",
         R"({"type":"refused","why":"no engine"})", 1, "", "velmora: no engine\n"},
        {{"which-shell"}, R"({"type":"which_shell"})",
         R"({"type":"settings_files","files":{"config":"/c.json","shell":null}})", 1, "",
         "velmora: the desktop answered SettingsFiles { files: SettingsFiles { config: Some(\"/c.json\"), evaluated: "
         "None, shell: None, options: None } }, which no command asks for\n"},
    };
    for (const Exchange& exchange : exchanges) {
        const std::string socket = scratch.at("control.sock");
        FakeDesktop desk(socket, exchange.answer + "\n");
        const testing::Ran ran =
            velmora(exchange.arguments, {"PATH=/usr/bin:/bin", desk.environment()}, scratch.path());
        EXPECT_EQ(desk.request(), exchange.request + "\n");
        EXPECT_EQ(ran.status, exchange.status) << exchange.request;
        EXPECT_EQ(ran.out, exchange.out);
        EXPECT_EQ(ran.err, exchange.err);
        ::unlink(socket.c_str());
    }
}

TEST(Asking, ADesktopThatDoesNotAnswerRightIsNamedByItsSocket) {
    testing::Scratch scratch;
    const std::string socket = scratch.at("control.sock");
    {
        FakeDesktop silent(socket, std::nullopt);
        const testing::Ran ran = velmora({"which-shell"}, {silent.environment()});
        EXPECT_EQ(ran.err, "velmora: the desktop answering at " + socket +
                               " took the command and did not answer. It is running and it is not serving its "
                               "control socket.\n");
        EXPECT_EQ(ran.status, 1);
    }
    ::unlink(socket.c_str());
    {
        FakeDesktop garbled(socket, "{\"type\":\"opened\"}{}\n");
        const testing::Ran ran = velmora({"which-shell"}, {garbled.environment()});
        EXPECT_EQ(ran.err, "velmora: the desktop at " + socket +
                               " answered something that is not a response: {\"type\":\"opened\"}{}\n");
    }
    // The socket a killed desktop left behind: nobody listens on it.
    const testing::Ran gone = velmora({"which-shell"}, {"VELMORA_SOCK=" + socket});
    EXPECT_EQ(gone.err, "velmora: no desktop is running here \u2014 nothing is answering at " + socket +
                            ". A desktop that was killed outright leaves its socket behind and leaves VELMORA_SOCK "
                            "pointing at it, so this is also what the terminals that outlived one see.\n");
}

TEST(Asking, AScreenshotToTheClipboardWaitsForTheUserAndEverythingElseForSeconds) {
    using std::chrono::seconds;
    EXPECT_EQ(time_out(request::Screenshot{}), std::nullopt);
    EXPECT_EQ(time_out(request::Screenshot{"/a.png"}), seconds(15));
    EXPECT_EQ(time_out(request::OpenUrl{"https://h"}), seconds(5));
    EXPECT_EQ(time_out(request::WhichShell{}), seconds(5));
}

TEST(Asking, APathThatIsNotUtf8IsNotSent) {
    std::ostringstream out, errors;
    bool asked_at_all = false;
    const Asker ask = [&](const std::string& path, const Request& request, auto timeout) {
        asked_at_all = true;
        return control_socket::ask(path, request, timeout);
    };
    auto status = asked(request::RunApp{"/a\xff", "m.js"}, "/nowhere", out, errors, ask);
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(asked_at_all);
    EXPECT_EQ(status.error(), "/a\uFFFD is not UTF-8 text, and a desktop is asked in JSON, which carries nothing else");
}

}  // namespace
}  // namespace velmora::launch

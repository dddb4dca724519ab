// Control request handling: one line in, one response line out, relayed to the stand-in engine
// and to a chrome socket replaying fixed lines.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <utility>
#include <vector>

#include "engine_commands.hpp"
#include "socket_fixture.hpp"
#include "velmora/launch/control.hpp"

namespace velmora::launch::control {
namespace {

using namespace std::chrono_literals;
using testing_engine::CommandServer;
using testing_engine::Fault;

// Each test gets a new fixture, so the context starts with the served shell at root "/s" and
// module "shell.js", and the options file at "/old/options.json"; asks within one test share and
// change that context.
class ControlAnswer : public ::testing::Test {
protected:
    testing::TempFolder folder;
    // Nothing listens at either socket path until a test starts a server there;
    // AnEngineThatIsNotThereIsSaidSo depends on that.
    std::filesystem::path command_socket = folder.path() / "command.sock";
    std::filesystem::path chrome_socket = folder.path() / "chrome.sock";
    // which_shell reports the served shell's root joined with its module: "/s" and "shell.js" give
    // "/s/shell.js".
    AnsweringContext context{std::make_shared<ServedShell>(Shell{"/s", "shell.js"}, command_socket),
                             std::make_shared<const SettingsFiles>(SettingsFiles{"/c/config.json", std::nullopt,
                                                                                 "/c/shell.js", "/old/options.json"}),
                             command_socket, chrome_socket};

    // Every ask goes through the same context, so a successful load_shell changes what later asks
    // in the same test report.
    std::string ask(std::string_view line) { return answer_a_command(context, line); }
    static std::string refused(std::string_view why) {
        // The reason is JSON-encoded, so quotes and non-ASCII in it are escaped the same way the
        // code under test escapes them; the response always ends in one newline.
        return "{\"type\":\"refused\",\"why\":" + json::to_string(std::string(why)) + "}\n";
    }
    using Timed = std::pair<std::string, std::chrono::steady_clock::duration>;
    // The response to the line, and how long it took.
    Timed timed(std::string_view line) {
        // A steady clock is used so that a wall-clock change during a slow ask cannot shorten or
        // lengthen the measured time.
        const auto began = std::chrono::steady_clock::now();
        std::string response = ask(line);
        return {std::move(response), std::chrono::steady_clock::now() - began};
    }
    // Expected when the engine's socket accepts the connection but nothing comes back before the
    // time-out; unlike the "not answering" refusal, it says the command may have been carried out.
    std::string engine_silent() const {
        return refused("the engine took the command and did not answer. It is running and it is not serving its "
                       "command socket at " + command_socket.string() +
                       ", so whether it carried the command out is not something this can say.");
    }
    // The compositor counterpart of engine_silent, naming the chrome socket instead.
    std::string compositor_silent() const {
        return refused("the compositor took the request and did not answer at " + chrome_socket.string() +
                       ", so whether it carried it out is not something this can say.");
    }
    std::vector<std::string> received(CommandServer& engine) {
        return engine.with_state([](auto& s) { return s.received; });
    }
};

// The refusal quotes the line with surrounding whitespace trimmed, so " \n" is quoted as '' and
// gets the same parse error as "". The columns come from the parser: the first object is 22
// characters long, so in the first case the 'x' after the space is at column 24, and in the second
// case the second object begins at column 23.
TEST_F(ControlAnswer, RefusesALineThatIsNoRequestQuotingIt) {
    struct Case {
        const char* line;
        const char* why;
    } cases[] = {
        {"{\"type\":\"which_shell\"} x\n",
         "'{\"type\":\"which_shell\"} x' is not a request this desktop knows: trailing characters at line 1 column 24"},
        {"{\"type\":\"which_shell\"}{\"type\":\"which_shell\"}",
         "'{\"type\":\"which_shell\"}{\"type\":\"which_shell\"}' is not a request this desktop knows: trailing characters at line 1 column 23"},
        {"", "'' is not a request this desktop knows: EOF while parsing a value at line 1 column 0"},
        {" \n", "'' is not a request this desktop knows: EOF while parsing a value at line 1 column 0"},
        {"{}", "'{}' is not a request this desktop knows: missing field `type` at line 1 column 2"},
        {"5", "'5' is not a request this desktop knows: invalid type: integer `5`, expected internally tagged enum Request at line 1 column 1"},
        {R"({"type":"set_site_permission","site":{"origin":"o","permission":"geolocation","setting":"ask"}})",
         "'{\"type\":\"set_site_permission\",\"site\":{\"origin\":\"o\",\"permission\":\"geolocation\",\"setting\":\"ask\"}}' "
         "is not a request this desktop knows: unknown variant `geolocation`, expected one of `camera`, `microphone`, "
         "`location`, `notifications`, `clipboard`, `midi`"},
    };
    // Each failure is tagged with its input line, so the report shows which case failed.
    for (const auto& c : cases) EXPECT_EQ(ask(c.line), refused(c.why)) << c.line;
}

TEST_F(ControlAnswer, LoadShellMakesOneAttemptAndChangesWhatLaterRequestsReport) {
    CommandServer engine(command_socket);
    // Whitespace around the JSON, including the trailing newline, is accepted.
    EXPECT_EQ(ask("  {\"type\":\"which_shell\"}  \n"), "{\"type\":\"shell\",\"module\":\"/s/shell.js\"}\n");
    engine.with_state([](auto& s) { s.has_shell_window = false; });
    const std::string load = R"({"type":"load_shell","root":"/n","module":"next.js"})";
    EXPECT_EQ(ask(load), refused("the engine refused: this engine has no shell window to load a shell into. An "
                                 "engine that is starting has none until its first page commits."));
    // Only one command reaches the engine: a refused load is not retried here.
    EXPECT_EQ(received(engine).size(), 1u);
    // A refused load leaves the served shell where it was.
    EXPECT_EQ(ask(R"({"type":"which_shell"})"), "{\"type\":\"shell\",\"module\":\"/s/shell.js\"}\n");

    engine.with_state([](auto& s) { s.has_shell_window = true; });
    EXPECT_EQ(ask(load), "{\"type\":\"shell\",\"module\":\"/n/next.js\"}\n");
    // The options file follows the new root ("/n" gives "/n/options.json"), while the config and
    // shell paths stay as they were.
    EXPECT_EQ(ask(R"({"type":"settings_files"})"),
              R"({"type":"settings_files","files":{"config":"/c/config.json","evaluated":null,"shell":"/c/shell.js","options":"/n/options.json"}})"
              "\n");
}

TEST_F(ControlAnswer, RelaysToTheEngine) {
    CommandServer engine(command_socket);
    // open_app is sent to the engine as open_url with "app":true, as the first received line
    // shows.
    EXPECT_EQ(ask(R"({"type":"open_app","url":"https://a/app"})"), "{\"type\":\"opened\"}\n");
    EXPECT_EQ(ask(R"({"type":"open_url","url":"https://a"})"), "{\"type\":\"opened\"}\n");
    // A toggle costs two engine commands: a read, then a write with "enabled" set. The plain
    // request without "to" is a single read, which is why the received list has three
    // disable_while_typing lines.
    EXPECT_EQ(ask(R"({"type":"disable_while_typing","to":"toggle"})"), "{\"type\":\"disable_while_typing\",\"enabled\":true}\n");
    EXPECT_EQ(ask(R"({"type":"disable_while_typing"})"), "{\"type\":\"disable_while_typing\",\"enabled\":true}\n");
    EXPECT_EQ(ask(R"({"type":"set_site_permission","site":{"origin":"o","permission":"camera","setting":"allow"}})"),
              "{\"type\":\"stored\"}\n");
    // An engine refusal is passed on with "the engine refused: " in front of its own reason.
    EXPECT_EQ(ask(R"({"type":"uninstall_extension","id":"x"})"), refused("the engine refused: no extension has the id x"));
    EXPECT_EQ(received(engine), (std::vector<std::string>{
                                    R"({"type":"open_url","version":1,"url":"https://a/app","app":true})",
                                    R"({"type":"open_url","version":1,"url":"https://a"})",
                                    R"({"type":"disable_while_typing","version":1})",
                                    R"({"type":"disable_while_typing","version":1,"enabled":true})",
                                    R"({"type":"disable_while_typing","version":1})",
                                    R"({"type":"set_site_permission","version":1,"origin":"o","permission":"camera","setting":"allow"})",
                                    R"({"type":"uninstall_extension","version":1,"id":"x"})",
                                }));

    // The scripted reply repeats "camera"; the response keeps the last value ("allow") and writes
    // the keys in sorted order, so camera comes before midi even though midi came first.
    engine.script({Fault::Kind::Raw, R"({"type":"site_permissions","defaults":{"midi":"block","camera":"ask","camera":"allow"},"sites":[]})" "\n"});
    EXPECT_EQ(ask(R"({"type":"site_permissions"})"),
              "{\"type\":\"site_permissions\",\"defaults\":{\"camera\":\"allow\",\"midi\":\"block\"},\"sites\":[]}\n");
    engine.script({Fault::Kind::Raw, R"({"type":"site_data","sites":[{"host":"h","bytes":4096,"cookies":2}]})" "\n"});
    // bytes passes through as a floating-point number (4096 becomes 4096.0), while cookies stays
    // an integer.
    EXPECT_EQ(ask(R"({"type":"site_data"})"), "{\"type\":\"site_data\",\"sites\":[{\"host\":\"h\",\"bytes\":4096.0,\"cookies\":2}]}\n");
}

TEST_F(ControlAnswer, AnEngineThatIsNotThereIsSaidSo) {
    // Here no server listens at all, so the connection itself fails; this gives a different
    // refusal from engine_silent, where the connection is taken.
    EXPECT_EQ(ask(R"({"type":"extensions"})"),
              refused("the engine of this desktop is not answering at " + command_socket.string() +
                      ". That is a desktop whose engine has died \u2014 the supervisor is about to replace it, and "
                      "this command arrived in the second between the two \u2014 or one whose engine has not "
                      "finished starting."));
}

// Each case serves one fixed reply line. The request is given id 1, so a system_reply with id 2 or
// any other message type is refused as not a reply, with the raw line quoted. A failed reply of
// kind "canceled" becomes a plain canceled response whatever its key order, and any other failure
// becomes a refusal carrying the message.
TEST_F(ControlAnswer, RelaysToTheCompositor) {
    const std::string at = chrome_socket.string();
    struct Case {
        const char* request;
        std::string reply;
        std::string response;
    } cases[] = {
        {R"({"type":"screenshot","file":"/x.png"})", R"({"type":"system_reply","id":1,"reply":{"kind":"saved","path":"/y.png"}})" "\n",
         "{\"type\":\"captured\",\"file\":\"/y.png\"}\n"},
        {R"({"type":"screenshot"})", R"({"type":"system_reply","id":1,"reply":{"kind":"copied"}})" "\n", "{\"type\":\"copied\"}\n"},
        {R"({"type":"screenshot"})", R"({"id":1,"reply":{"error":{"message":"no","kind":"canceled"},"kind":"failed"},"type":"system_reply"})" "\n",
         "{\"type\":\"canceled\"}\n"},
        {R"({"type":"screenshot"})", R"({"type":"system_reply","id":1,"reply":{"kind":"failed","error":{"kind":"other","message":"disk full"}}})" "\n",
         refused("the compositor did not do it: disk full")},
        {R"({"type":"send_shell","command":["a"]})", R"({"type":"system_reply","id":1,"reply":{"kind":"sent"}})" "\n", "{\"type\":\"sent\"}\n"},
        {R"({"type":"send_shell","command":["a"]})", R"({"type":"system_reply","id":2,"reply":{"kind":"sent"}})" "\n",
         refused("the compositor at " + at + " answered something that is not a reply: {\"type\":\"system_reply\",\"id\":2,\"reply\":{\"kind\":\"sent\"}}.")},
        {R"({"type":"send_shell","command":["a"]})", R"({"type":"welcome","protocol_version":1})" "\n",
         refused("the compositor at " + at + " answered something that is not a reply: {\"type\":\"welcome\",\"protocol_version\":1}.")},
        {R"({"type":"send_shell","command":["a"]})", "",
         refused("the compositor took the request and did not answer at " + at +
                 ", so whether it carried it out is not something this can say.")},
    };
    for (const auto& c : cases) {
        // Every case opens a new Replay at the same path, and it goes out of scope at the end of
        // the iteration.
        testing::Replay replay(chrome_socket, c.reply);
        // Waiting for ready means the ask cannot connect before the replay is listening.
        ASSERT_TRUE(replay.ready());
        EXPECT_EQ(ask(c.request), c.response) << c.reply;
    }
    // After the loop no replay is listening, so the compositor is reported as not answering rather
    // than silent.
    EXPECT_EQ(ask(R"({"type":"send_shell","command":[]})"),
              refused("the compositor of this desktop is not answering at " + at +
                      ". Either it has died and the supervisor is about to replace it, or it has not finished starting."));
}

// A peer that takes the request and never answers is given up after the request's own time-out.
TEST_F(ControlAnswer, ASilentPeerIsGivenUpAfterTheRequestsTimeOut) {
    // Listening and never accepting: each request is taken into the queue and nothing comes back.
    OwnedFd engine = testing::listening_at(command_socket);
    OwnedFd compositor = testing::listening_at(chrome_socket);
    ASSERT_TRUE(engine.valid() && compositor.valid());
    struct Case {
        const char* request;
        std::chrono::seconds timeout;
        std::string response;
    } cases[] = {
        {R"({"type":"send_shell","command":["a"]})", 2s, compositor_silent()},
        {R"({"type":"open_url","url":"https://a"})", 5s, engine_silent()},
        {R"({"type":"screenshot","file":"/x.png"})", 10s, compositor_silent()},
    };
    // All at once: the test lasts the longest time-out, not their sum.
    std::vector<std::future<Timed>> answers;
    // Each lambda captures a reference into cases, which lives until the futures are drained
    // below.
    for (const auto& c : cases) answers.push_back(std::async(std::launch::async, [this, &c] { return timed(c.request); }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // get blocks until that request's refusal arrives. With time-outs of 2 s, 5 s and 10 s all
        // running at once, the whole test takes about 10 s rather than 17 s.
        const auto [response, took] = answers[i].get();
        EXPECT_EQ(response, cases[i].response) << cases[i].request;
        EXPECT_GE(took, cases[i].timeout) << cases[i].request;
        // Waiting for the whole exchange's bound instead would take four times as long.
        EXPECT_LT(took, cases[i].timeout * 2) << cases[i].request;
    }
}

// A load holds the served shell while it waits for the engine, so what comes meanwhile waits
// with it: for the load's time-out, no longer.
TEST_F(ControlAnswer, ALoadFromASilentEngineHoldsOtherRequestsForItsTimeOutOnly) {
    OwnedFd engine = testing::listening_at(command_socket);
    ASSERT_TRUE(engine.valid());
    auto load = std::async(std::launch::async,
                           [this] { return timed(R"({"type":"load_shell","root":"/n","module":"next.js"})"); });
    // Once the load's connection is queued, the load holds the served shell.
    pollfd queued{engine.get(), POLLIN, 0};
    // The listening socket turns readable once a connection is queued on it, which proves the load
    // has reached the engine. The 10 s poll bound keeps the test from hanging if it never does.
    ASSERT_EQ(::poll(&queued, 1, 10'000), 1);
    // which_shell still reports the old shell, because the load has not succeeded.
    const auto [shell, waited] = timed(R"({"type":"which_shell"})");
    EXPECT_EQ(shell, "{\"type\":\"shell\",\"module\":\"/s/shell.js\"}\n");
    // Staying under 10 s shows which_shell was held no longer than the load's own time-out.
    EXPECT_LT(waited, 10s);
    const auto [refusal, took] = load.get();
    EXPECT_EQ(refusal, engine_silent());
    // The load's time-out is at least 5 s and well under the 10 s bound.
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 10s);
}

}  // namespace
}  // namespace velmora::launch::control

namespace velmora::launch::control {
namespace {

TEST_F(ControlAnswer, TheStartUpLoaderWaitsOnlyForAnEngineThatIsStarting) {
    CommandServer engine(command_socket);
    engine.with_state([](auto& s) { s.has_shell_window = false; });
    int asked = 0;
    // The engine gets its window while the loader waits.
    auto loaded = load_the_shell(*context.shell, {"/n", "next.js"}, [&] {
        // The callback runs between attempts. The first attempt is refused (call 1); the second is
        // refused, and call 2 gives the engine its window; the third succeeds. That makes three
        // commands in all.
        if (++asked == 2) engine.with_state([](auto& s) { s.has_shell_window = true; });
        return false;
    });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(received(engine).size(), 3u);
    // On success the served shell becomes the new one.
    EXPECT_EQ(context.shell->served(), (Shell{"/n", "next.js"}));

    // A refusal that is not about a missing shell window ends the loader after one attempt, so the
    // count rises by exactly one, to 4.
    engine.script({Fault::Kind::Raw, "{\"type\":\"refused\",\"why\":\"busy\"}\n"});
    auto refused = load_the_shell(*context.shell, {"/m", "m.js"}, [] { return false; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the engine refused: busy");
    EXPECT_EQ(received(engine).size(), 4u);
}

}  // namespace
}  // namespace velmora::launch::control

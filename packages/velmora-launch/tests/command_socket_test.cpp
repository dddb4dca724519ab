// The engine's command socket client against the stand-in engine and against fixed lines.
#include <gtest/gtest.h>

#include <functional>

#include "engine_commands.hpp"
#include "socket_fixture.hpp"
#include "velmora/launch/command_socket.hpp"
#include "velmora/launch/compositor_socket.hpp"

namespace velmora::launch::command_socket {
namespace {

using namespace std::chrono_literals;
using testing_engine::CommandServer;
using testing_engine::Fault;

class CommandSocket : public ::testing::Test {
protected:
    testing::TempFolder folder;
    std::filesystem::path socket = folder.path() / "command.sock";

    // Builds the message expected when the engine's first line is not the reply awaited. `text` is
    // the reply's debug text, such as "Opened", when the line reads as some other reply. It is the
    // line itself, such as ["refused"], when the line does not read as a reply at all.
    std::string not_a_reply(const std::string& text) const {
        return "the engine at " + socket.string() + " answered something that is not a reply: " + text +
               ". An engine from a release that predates this command answers like this.";
    }
    // Expected when the peer closes or stays silent before a first line arrives, and also when
    // that first line is empty.
    std::string no_answer() const {
        return "the engine took the command and did not answer. It is running and it is not serving its command "
               "socket at " + socket.string() + ", so whether it carried the command out is not something this can say.";
    }
    // `kind` is the name of an error kind as the client prints it, such as "InvalidData" for bytes
    // that are not UTF-8 or "InvalidInput" for a zero time-out.
    std::string unreachable(const char* kind) const {
        return "could not reach the engine at " + socket.string() + ": " + kind;
    }
};

// Folds a result into one string so that successes and failures compare with a single EXPECT_EQ:
// the number of extensions when it worked, the error's message when it did not.
std::string outcome(const Result<std::vector<extensions::InstalledExtension>, CommandError>& r) {
    return r ? "extensions: " + std::to_string(r->size()) : r.error().message();
}

// Nothing listens at the path in this test, so the connection itself fails. That is reported as an
// engine that is not answering, not with the generic "could not reach" text.
TEST_F(CommandSocket, NoEngineIsNotAnswering) {
    auto r = extensions(socket, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "the engine of this desktop is not answering at " + socket.string() +
                  ". That is a desktop whose engine has died \u2014 the supervisor is about to replace it, and this "
                  "command arrived in the second between the two \u2014 or one whose engine has not finished starting.");
}

// Each case replays fixed bytes from a peer. Together they show several rules. Only the first line
// counts. Whitespace around it, including "\r", is allowed. A reply closed without a newline still
// reads. A blank first line is no answer even when a good line follows. A byte that is not UTF-8
// inside the reply fails as InvalidData.
TEST_F(CommandSocket, FixedRepliesFromAPeer) {
    const std::string opened = not_a_reply("Opened");
    struct Case {
        std::string reply;
        std::string outcome;
    } cases[] = {
        {"{\"type\":\"refused\",\"why\":\"busy\"}\n", "the engine refused: busy"},
        {"[\"refused\"]\n", not_a_reply("[\"refused\"]")},
        {"{\"type\":\"opened\"}\n", opened},
        {"{\"type\":\"extensions\",\"extensions\":[]}", "extensions: 0"},
        {"  {\"type\":\"extensions\",\"extensions\":[]}  \r\n{\"type\":\"opened\"}\n", "extensions: 0"},
        {"\n{\"type\":\"extensions\",\"extensions\":[]}\n", no_answer()},
        {"", no_answer()},
        {"{\"type\":\"extensions\",\"extensions\":[\"\xff\"]}\n", unreachable("InvalidData")},
    };
    for (const auto& c : cases) {
        // A fresh replaying peer per case. Waiting for ready() keeps the client from connecting
        // before the peer listens.
        testing::Replay replay(socket, c.reply);
        ASSERT_TRUE(replay.ready());
        EXPECT_EQ(outcome(extensions(socket, 5s)), c.outcome) << c.reply;
    }
}

TEST_F(CommandSocket, AnEngineWithoutAShellWindowIsToldApartFromOtherRefusals) {
    CommandServer engine(socket);
    engine.with_state([](auto& s) { s.has_shell_window = false; });
    command::LoadShell c;
    c.root = "/s";
    c.module = "shell.js";
    // carry_out succeeds only when the engine's reply equals the expected Reply. A refusal arrives
    // as an error whose kind tells this refusal apart from others.
    auto r = carry_out(socket, c, command::Reply::Loaded{}, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandError::Kind::NoShellWindow);
    EXPECT_EQ(r.error().message(), "the engine refused: this engine has no shell window to load a shell into. An "
                                   "engine that is starting has none until its first page commits.");
}

TEST_F(CommandSocket, TransportFaults) {
    CommandServer engine(socket);
    engine.script({Fault::Kind::Close});
    EXPECT_EQ(outcome(extensions(socket, 5s)), no_answer());
    // A silent engine is given up after one read's time-out, not after the exchange's deadline.
    engine.script({Fault::Kind::Silent});
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(extensions(socket, 1s)), no_answer());
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, 1s);
    // The upper bound sits one second under the whole exchange's deadline, which is the time-out
    // times relay_reads, as the trickling test below computes it. So a pass shows the client
    // stopped after a single read's time-out.
    EXPECT_LT(took, 1s * line_socket::relay_reads - 1s);
    // Every piece comes within the time-out, the whole (a byte each 40 ms) does not. The
    // time-out leaves a loaded machine room to stretch the pauses between the pieces.
    engine.script({Fault::Kind::Pieces, "", 1, 40ms});
    // Here the 1000 ms time-out applies to each read. Each byte arriving 40 ms after the last
    // starts a new read, so the reply completes.
    EXPECT_EQ(outcome(extensions(socket, 1000ms)), "extensions: 0");
    // The large replies get a generous time-out: a sanitized build on a busy machine is slow.
    engine.script({Fault::Kind::Raw, std::string(reply_limit + 1, ' ') + "{\"type\":\"extensions\",\"extensions\":[]}\n"});
    EXPECT_EQ(outcome(extensions(socket, 30s)), unreachable("InvalidData"));
    // 3 << 20 is 3,145,728 bytes of padding. The reply still reads, and its unknown "pad" field is
    // ignored, leaving zero extensions.
    std::string big = "{\"type\":\"extensions\",\"extensions\":[],\"pad\":\"" + std::string(3 << 20, 'x') + "\"}\n";
    engine.script({Fault::Kind::Raw, big});
    EXPECT_EQ(outcome(extensions(socket, 30s)), "extensions: 0");
}

// A peer that sends a byte per read, each within the time-out, is given up at the exchange's
// deadline, on the engine's relay and on the compositor's.
TEST_F(CommandSocket, ATricklingPeerIsGivenUpAtTheRelaysDeadline) {
    CommandServer peer(socket);
    const std::string endless(400, ' ');  // 20 s at a byte each 50 ms
    // Room for a loaded machine to stretch the peer's pauses without ending a read early.
    const auto per_read = 1000ms;
    // The exchange's whole deadline: relay_reads reads of per_read each. The 400-byte trickle
    // takes 20 s. The test relies on that outlasting this deadline, so the peer is still sending
    // when the client gives up.
    const auto deadline = per_read * line_socket::relay_reads;
    struct Case {
        const char* relay;
        std::function<bool()> answered;  // whether it answered rather than failed
    } cases[] = {
        {"engine", [&] { return bool(extensions(socket, per_read)); }},
        {"compositor", [&] { return bool(compositor_socket::send_shell(socket, {"open"}, per_read)); }},
    };
    for (const auto& c : cases) {
        // The fault is armed again for each case, before the timing starts.
        peer.script({Fault::Kind::Pieces, endless, 1, 50ms});
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.answered()) << c.relay;
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GE(took, deadline) << c.relay;
        // At least the full deadline, with 5 s of slack above it for a slow machine.
        EXPECT_LT(took, deadline + 5s) << c.relay;
    }
}

// Checks that both faulty commands are refused before anything is sent. A zero time-out is
// InvalidInput. A directory that is not UTF-8 is InvalidData.
TEST_F(CommandSocket, RefusesBeforeSendingWhatCannotBeSentRight) {
    CommandServer engine(socket);
    EXPECT_EQ(outcome(extensions(socket, 0s)), unreachable("InvalidInput"));
    auto r = load_unpacked(socket, std::string("/x/\xff"), 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), unreachable("InvalidData"));
    EXPECT_TRUE(engine.with_state([](auto& s) { return s.received.empty(); }));
}

TEST_F(CommandSocket, TypedOperationsCarryTheEngineData) {
    CommandServer engine(socket);
    engine.with_state([](auto& s) {
        s.permissions.defaults[site_permissions::Permission::Midi] = site_permissions::Setting::Block;
        // The second field reads back below as the site's bytes, as a double.
        s.sites.push_back({"a.example", 4096, 2});
        s.visits["https://a"] = {1.0, 2.5};
        s.history.push_back({"https://a", "A", std::nullopt});
        s.history.push_back({"https://b", "B", std::nullopt});
    });
    auto settings = site_permissions(socket, 5s);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->defaults.at(site_permissions::Permission::Midi), site_permissions::Setting::Block);
    auto sites = site_data(socket, 5s);
    ASSERT_TRUE(sites);
    EXPECT_EQ(sites->at(0).bytes, 4096.0);
    EXPECT_EQ(visits(socket, "https://a", 5s).value(), (std::vector<double>{1.0, 2.5}));
    EXPECT_EQ(history(socket, {"https://", 0, 1}, 5s).value().size(), 1u);
    // Setting the value to true returns the value now in force.
    EXPECT_EQ(disable_while_typing(socket, true, 5s).value(), true);
    // nullopt sends no "enabled" field, so this only asks. It returns the true set just above.
    EXPECT_EQ(disable_while_typing(socket, std::nullopt, 5s).value(), true);
    EXPECT_TRUE(clear_browsing_data(socket, {0, {"history"}, std::nullopt}, 5s));
    // The clear above, of type "history" since time 0, has emptied the history. So a query
    // allowing 10 results finds none.
    EXPECT_EQ(history(socket, {"", 0, 10}, 5s).value().size(), 0u);
    auto id = load_unpacked(socket, "/x/ext", 5s);
    ASSERT_TRUE(id);
    auto unknown = carry_out(socket, command::UninstallExtension{1, "nope"}, command::Reply::Uninstalled{}, 5s);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "the engine refused: no extension has the id nope");
    // The right variant with other data is no acknowledgement either.
    auto wrong = carry_out(socket, command::DisableWhileTyping{}, command::Reply::DisableWhileTyping{false}, 5s);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), not_a_reply("DisableWhileTyping { enabled: true }"));
}

}  // namespace
}  // namespace velmora::launch::command_socket

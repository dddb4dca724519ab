// The clipboard through the whole compositor: wl-copy and wl-paste against it, a shell page
// that lists the history and puts entries back, and the stand-in engine's own clipboards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/chrome_page.hpp"
#include "support/engine_compositor.hpp"
#include "support/input_client.hpp"
#include "support/png_header.hpp"
#include "support/running_compositor.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/testing/child_process.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::ChromePage;
using testing::RunningCompositor;
using testing::TempFolder;
using Lines = std::vector<std::string>;

// A PNG's signature and header chunk, then bytes no decoder would read further.
std::string png(std::uint32_t width, std::uint32_t height) {
    return testing::png_header(width, height) + std::string(64, 'i');
}

class ClipboardProgram : public ::testing::Test {
protected:
    // The order matters here. The broker must be running before the compositor starts on it. The
    // page can connect only once the compositor has published its chrome socket. The hello must be
    // answered with a greeting before any test sends page messages.
    void SetUp() override {
        auto started = stand_in::EngineBroker::start();
        ASSERT_TRUE(started) << started.error();
        // The broker is held in an optional because one exists only once start() has succeeded.
        broker_.emplace(std::move(started).value());
        testing::start_on_engine(compositor_, *broker_);
        ASSERT_TRUE(compositor_.published()) << compositor_.log();
        page_.emplace(compositor_.chrome_socket());
        ASSERT_TRUE(page_->valid());
        page_->say(R"({"type":"hello","protocol_version":1})");
        ASSERT_FALSE(page_->greeting().empty()) << compositor_.log();
    }
    void TearDown() override { compositor_.stop(); }

    // Runs a program with the compositor's client environment, so wl-copy, wl-paste and
    // wayland-info talk to this compositor.
    testing::Ran run(std::vector<std::string> argv) { return testing::run_program(argv, compositor_.client_environment()); }
    // A shell command line, for clients that read their standard input.
    testing::Ran shell(const std::string& line) { return run({"sh", "-c", line}); }

    // --no-newline keeps the output exact. A failed run becomes "exit N", so an empty clipboard
    // compares as "exit 1".
    std::string paste(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"wl-paste", "--no-newline"});
        const auto ran = run(options);
        return ran.status == 0 ? ran.output : "exit " + std::to_string(ran.status);
    }
    // Pastes until `wanted` comes, for a change the loop carries out after a request.
    bool pastes(const std::string& wanted, std::vector<std::string> options = {}) {
        return testing::eventually([&] { return paste(options) == wanted; });
    }
    // Splits the --list-types output at each newline; a last line without a newline is not
    // included.
    Lines types(bool primary = false) {
        std::vector<std::string> argv = {"wl-paste", "--list-types"};
        if (primary) argv.push_back("--primary");
        const std::string output = run(argv).output;
        Lines out;
        for (std::size_t at = 0, end = 0; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(output.substr(at, end - at));
        return out;
    }
    // The next clipboard message to the page.
    std::optional<std::string> clipboard_line(std::chrono::milliseconds limit = velmora::testing::patience) {
        // Reads the page in 500 ms slices until the limit and skips messages of any other type;
        // those skipped messages are used up.
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            auto line = page_->line(500ms);
            if (line && testing::type_of(*line) == "clipboard") return line;
        }
        return std::nullopt;
    }
    // The engine was given this clipboard with these bytes as its first item.
    bool engine_holds(std::uint32_t clipboard, const std::string& bytes) {
        // Clipboard 0 is the regular clipboard and 1 the primary selection. A record matches when
        // its JSON text holds the bytes hex-encoded in a "bytes" field.
        return broker_->wait_for("clipboard_set", [&](const json::Value& record) {
            return stand_in::number_in(record, "clipboard") == clipboard &&
                   json::to_string(record).find("\"bytes\":\"" + stand_in::broker_hex(bytes) + "\"") != std::string::npos;
        }).has_value();
    }

    std::optional<stand_in::EngineBroker> broker_;
    TempFolder folder_;
    // Holds the files that copies are read from, and the marker file of the stalled reader.
    TempFolder files_;
    // Declared after folder_, so folder_ already exists when the compositor is built from it.
    RunningCompositor compositor_{folder_};
    std::optional<ChromePage> page_;
};

TEST_F(ClipboardProgram, ACopyIsListedOnThePageGivenToTheEngineAndPutBackFromTheHistory) {
    // The first copy becomes history entry 1, previewed as its text, and the engine's clipboard 0
    // gets it too.
    ASSERT_EQ(run({"wl-copy", "hello"}).status, 0);
    const auto listed = clipboard_line();
    ASSERT_TRUE(listed) << compositor_.log();
    EXPECT_EQ(*listed, R"({"type":"clipboard","entries":[{"id":1,"preview":"hello"}]})");
    EXPECT_TRUE(engine_holds(0, "hello")) << compositor_.log();

    ASSERT_EQ(run({"wl-copy", "something else"}).status, 0);
    ASSERT_TRUE(clipboard_line());
    // Putting an entry back is carried out by the loop after the request, so pastes retries until
    // the text shows.
    page_->say(R"({"type":"copy_clipboard_entry","entry":1})");
    ASSERT_TRUE(pastes("hello")) << compositor_.log();
    // One text copy is offered under these four text type names, and each of them pastes the same
    // text.
    EXPECT_EQ(types(), (Lines{"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING"}));
    for (const char* type : {"UTF8_STRING", "text/plain"}) EXPECT_EQ(paste({"--type", type}), "hello") << type;

    // An id the history does not hold is only logged, and the clipboard keeps "hello".
    page_->say(R"({"type":"copy_clipboard_entry","entry":7})");
    EXPECT_TRUE(compositor_.log_shows("the shell asked for a clipboard entry this desktop no longer holds entry=7"))
        << compositor_.log();
    EXPECT_EQ(paste(), "hello");
}

TEST_F(ClipboardProgram, ThePrimarySelectionGoesBothWaysAndStaysOutOfTheHistory) {
    ASSERT_EQ(run({"wl-copy", "--primary", "selected"}).status, 0);
    EXPECT_TRUE(engine_holds(1, "selected")) << compositor_.log();
    // lines_until_quiet drains what the page was sent: a primary copy adds no history entry.
    for (const std::string& line : page_->lines_until_quiet()) EXPECT_NE(testing::type_of(line), "clipboard") << line;

    const std::vector<stand_in::BrokerClipboardItem> primary{{"text/plain;charset=utf-8", "from a page"}};
    // The engine putting items on the primary selection makes them pasteable with --primary, and
    // the regular clipboard stays empty.
    ASSERT_TRUE(broker_->copy_items(1, primary));
    EXPECT_TRUE(pastes("from a page", {"--primary"})) << compositor_.log();
    EXPECT_EQ(paste(), "exit 1") << "the clipboard stays empty";

    // The engine's clipboard is offered to data-control clients and listed.
    const std::vector<stand_in::BrokerClipboardItem> copied{{"text/plain;charset=utf-8", "from the engine"}};
    // The engine's regular clipboard reaches data-control clients and the history, and the primary
    // keeps the page's text.
    ASSERT_TRUE(broker_->copy_items(0, copied));
    EXPECT_TRUE(pastes("from the engine")) << compositor_.log();
    const auto listed = clipboard_line();
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->find(R"("preview":"from the engine")"), std::string::npos) << *listed;
    EXPECT_EQ(paste({"--primary"}), "from a page");
}

// The focused window hears of a page's copy through its core data device; a window without the
// keyboard hears nothing.
TEST_F(ClipboardProgram, AnEngineCopyIsOfferedToTheFocusedWindow) {
    // With --selections the window prints a "selection" line naming the offered types; "drawn"
    // means it is up.
    testing::InputClient window(compositor_.client_environment(), {"--selections"});
    ASSERT_TRUE(window.started());
    ASSERT_FALSE(window.lines_through("drawn").empty()) << compositor_.log();
    const std::vector<stand_in::BrokerClipboardItem> unfocused{{"text/plain;charset=utf-8", "unseen"}};
    ASSERT_TRUE(broker_->copy_items(0, unfocused));
    ASSERT_TRUE(pastes("unseen"));
    // rfind at position 0 tests for a prefix: no line may begin with "selection" while the window
    // lacks the keyboard.
    for (const std::string& line : window.lines_until_quiet()) EXPECT_NE(line.rfind("selection", 0), 0u) << line;

    // Focusing the window offers it the selection already held, here the "unseen" text, without
    // any new copy.
    page_->say(R"({"type":"focus_app","app_id":"app-1"})");
    EXPECT_EQ(window.lines_through("selection").back(),
              "selection text/plain;charset=utf-8 text/plain UTF8_STRING STRING")
        << compositor_.log();
    // Text with an image offers image/png after the four text type names.
    const std::vector<stand_in::BrokerClipboardItem> copied{{"text/plain;charset=utf-8", "seen"},
                                                            {"image/png", png(4, 4)}};
    ASSERT_TRUE(broker_->copy_items(0, copied));
    EXPECT_EQ(window.lines_through("selection").back(),
              "selection text/plain;charset=utf-8 text/plain UTF8_STRING STRING image/png")
        << compositor_.log();
}

TEST_F(ClipboardProgram, AReplacedEngineIsToldTheClipboardThenThePrimarySelection) {
    ASSERT_EQ(run({"wl-copy", "kept"}).status, 0);
    ASSERT_EQ(run({"wl-copy", "--primary", "kept too"}).status, 0);
    // Each copy is read on a thread of its own: both reach the engine before it goes.
    ASSERT_TRUE(engine_holds(0, "kept"));
    ASSERT_TRUE(engine_holds(1, "kept too"));
    // The broker leaves, and the compositor must log the loss before a new broker takes the same
    // socket.
    ASSERT_TRUE(broker_->go_away());
    ASSERT_TRUE(compositor_.log_shows("the engine this desktop was drawing through went away"));
    auto replaced = stand_in::EngineBroker::start(broker_->socket());
    ASSERT_TRUE(replaced) << replaced.error();
    page_->say(R"({"type":"hello","protocol_version":1})");
    // The wait ends on the primary record, which comes second, so both records are in place when
    // they are counted.
    ASSERT_TRUE(replaced->wait_for("clipboard_set", [](const json::Value& record) {
        return stand_in::number_in(record, "clipboard") == 1u;
    })) << compositor_.log();
    const auto sets = replaced->records("clipboard_set");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(stand_in::number_in(sets[0], "clipboard"), 0u);
    EXPECT_NE(json::to_string(sets[0]).find(stand_in::broker_hex("kept")), std::string::npos);
    EXPECT_NE(json::to_string(sets[1]).find(stand_in::broker_hex("kept too")), std::string::npos);
}

TEST_F(ClipboardProgram, AnImageIsPreviewedByItsSize) {
    testing::put(files_.at("image.png"), png(1920, 1080));
    // wl-copy reads the file from its standard input, with the type given by --type.
    ASSERT_EQ(shell("exec wl-copy --type image/png < " + files_.at("image.png")).status, 0);
    const auto listed = clipboard_line();
    ASSERT_TRUE(listed) << compositor_.log();
    // The preview gives the width and height from the PNG header, and the engine still gets every
    // byte.
    EXPECT_NE(listed->find("\"preview\":\"Image, 1920 \u00d7 1080\""), std::string::npos) << *listed;
    EXPECT_TRUE(engine_holds(0, png(1920, 1080)));
}

TEST_F(ClipboardProgram, ATooLongTextIsDroppedWholeWhileOtherClientsAreServed) {
    // One byte over the 1048576-byte limit. The copy is dropped whole, so the next copy is again
    // entry 1.
    testing::put(files_.at("long"), std::string(1'048'577, 'a'));
    // Another client is answered while the long copy is read.
    std::thread other([&] { EXPECT_EQ(run({"wayland-info"}).status, 0); });
    ASSERT_EQ(shell("exec wl-copy < " + files_.at("long")).status, 0);
    other.join();
    EXPECT_TRUE(compositor_.log_shows("the copy is longer than the 1048576 bytes worth keeping")) << compositor_.log();
    ASSERT_EQ(run({"wl-copy", "short"}).status, 0);
    const auto listed = clipboard_line();
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, R"({"type":"clipboard","entries":[{"id":1,"preview":"short"}]})");
}

// A paste whose reader stops reading holds its serving thread, never the loop, and is given
// up two seconds after it started.
TEST_F(ClipboardProgram, AStalledPasteIsGivenUpWhileTheLoopGoesOn) {
    // A million bytes is more than a pipe holds, so a reader that stops reading leaves the writer
    // waiting.
    testing::put(files_.at("text"), std::string(1'000'000, 't'));
    ASSERT_EQ(shell("exec wl-copy < " + files_.at("text")).status, 0);
    ASSERT_TRUE(clipboard_line());
    page_->say(R"({"type":"copy_clipboard_entry","entry":1})");
    // Four text types listed means entry 1 has been put back on the clipboard.
    testing::eventually([&] { return types().size() == 4; });

    // A reader that takes the first bytes and then never reads again, in a process group of
    // its own so that it ends with the test.
    const std::string begun = files_.at("begun");
    // sh passes the marker path as $0. head takes one byte, then sleep keeps the pipe open without
    // reading from it.
    std::vector<std::string> argv{"sh", "-c", "wl-paste | { head -c 1 > \"$0\"; exec sleep 60; }", begun};
    std::vector<std::string> environment = compositor_.client_environment();
    environment.push_back("PATH=/usr/bin:/bin");
    // A group of its own lets kill(-stalled) reach sh, wl-paste and sleep together.
    const pid_t stalled = velmora::testing::spawn_child(argv, {.environment = &environment, .own_group = true});
    ASSERT_GT(stalled, 0);
    // Its first byte came through: the paste is being served, and the reader stops there.
    ASSERT_TRUE(testing::eventually([&] { return !testing::contents(begun).empty(); }));
    EXPECT_EQ(types().size(), 4u);
    EXPECT_EQ(run({"wayland-info"}).status, 0);
    int status = 0;
    // WNOHANG returns 0 while the reader still runs, so the clients above were answered during the
    // stall.
    EXPECT_EQ(::waitpid(stalled, &status, WNOHANG), 0) << "other clients were served while the paste stalled";
    EXPECT_TRUE(compositor_.log_shows(
        "a client asked for the clipboard and did not take it err=the client on the other end of the clipboard did "
        "not answer"))
        << compositor_.log();
    ::kill(-stalled, SIGKILL);
    ::waitpid(stalled, &status, 0);
}

}  // namespace
}  // namespace velmora::compositor

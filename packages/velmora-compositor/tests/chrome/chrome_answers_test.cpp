// What a connection is answered on its own: system requests under the desk's lock, file searches,
// window states and the batch of direct responses.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <algorithm>

#include <string>
#include <vector>

#include "support/hub_fixture.hpp"
#include "velmora/compositor/chrome/chrome_connection.hpp"
#include "velmora/compositor/lock/desk_lock.hpp"
#include "velmora/compositor/services/file_search.hpp"
#include "velmora/compositor/services/system_bridge.hpp"
#include "velmora/host/ipc.hpp"
#include "velmora/json/io.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {
namespace {

using protocol::HostMessage;
using R = protocol::SystemRequest;

// Records what reaches the bridge and answers with the outcome it is told.
class RecordingSystem final : public System {
public:
    // Records the id and the request, then returns outcome, which is Taken unless a test sets
    // another.
    SystemOutcome handle(std::uint32_t id, protocol::SystemRequest request) override {
        handled.emplace_back(id, std::move(request));
        return outcome;
    }
    std::vector<std::pair<std::uint32_t, protocol::SystemRequest>> handled;
    SystemOutcome outcome = SystemOutcome::Taken;
};

class ChromeAnswersTest : public testing::HubFixture {
protected:
    // Fills the hub's lock with a state set to Locked, which the answers below read.
    void lock_the_desk() {
        auto lock = std::make_shared<LockState>();
        lock->set(DeskLock::Locked);
        hub_->lock.fill(lock);
    }
    RecordingSystem system_;
    log::Capture captured_;
};

// Turns each message into its JSON text, so answers compare as exact strings.
std::vector<std::string> lines(const Messages& messages) {
    std::vector<std::string> out;
    for (const auto& message : messages) out.push_back(json::to_string(message));
    return out;
}

TEST_F(ChromeAnswersTest, ALockedDeskRefusesWhatItsAllowListRefuses) {
    lock_the_desk();
    // A locked desk answers a file write with a locked failure and never passes it on.
    EXPECT_EQ(lines(call_the_system(*hub_, system_, 3, R::WriteFile{"/tmp/x", "aGk=", false})),
              std::vector<std::string>{R"({"type":"system_reply","id":3,"reply":{"kind":"failed","error":)"
                                       R"({"kind":"locked","message":"the desktop is locked"}}})"});
    // Stdin is refused with no answer at all, while reading the battery capacity passes through,
    // so only id 5 reaches the bridge.
    EXPECT_TRUE(call_the_system(*hub_, system_, 4, R::Stdin{"aGk="}).empty());
    EXPECT_TRUE(call_the_system(*hub_, system_, 5, R::ReadFile{"/sys/class/power_supply/BAT0/capacity"}).empty());
    ASSERT_EQ(system_.handled.size(), 1u);
    EXPECT_EQ(system_.handled[0].first, 5u);

    std::size_t warned = 0;
    for (const auto& event : captured_.events()) {
        if (event.message == "this desktop is locked; what the shell asked for is not done") {
            EXPECT_EQ(event.target, "velmora_compositor::locking");
            ++warned;
        }
    }
    // One warning for each refused request: the write and the stdin.
    EXPECT_EQ(warned, 2u);
}

TEST_F(ChromeAnswersTest, TheBridgesOutcomesAreLoggedWithTheirId) {
    system_.outcome = SystemOutcome::Ended;
    // Ended and DoesNotFit both answer nothing; the first is logged at debug with the id as a
    // field, the second as a warning.
    EXPECT_TRUE(call_the_system(*hub_, system_, 11, R::Kill{}).empty());
    system_.outcome = SystemOutcome::DoesNotFit;
    EXPECT_TRUE(call_the_system(*hub_, system_, 12, R::Stdin{"aGk="}).empty());
    const auto events = captured_.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, log::Level::Debug);
    EXPECT_EQ(events[0].message, "a system call drove an id that has ended");
    EXPECT_EQ(events[0].fields, std::vector<log::Field>{log::Field::plain("id", 11)});
    EXPECT_EQ(events[1].level, log::Level::Warn);
    EXPECT_EQ(events[1].message, "a system call drove an id with a request that does not fit it");
}

TEST_F(ChromeAnswersTest, AFileSearchIsAnsweredFromTheLastSnapshotWhileTheDeskIsOpen) {
    // Before any index is offered, a search answers nothing.
    EXPECT_TRUE(answer_on_the_connection(*hub_, FileQuery{"notes"}).empty());

    std::vector<std::string> paths;
    for (int i = 0; i < 250; ++i) paths.push_back("notes-" + std::to_string(1000 + i));
    hub_->file_index.with([&paths](std::shared_ptr<const Offered>& offered) {
        // The second field of Offered is what the answer reports as indexing.
        offered = std::make_shared<const Offered>(Offered{velmora::host::FileSearch(paths), true});
    });
    // The query is upper case, yet all 250 lower-case paths match.
    auto answer = answer_on_the_connection(*hub_, FileQuery{"NOTES"});
    ASSERT_EQ(answer.size(), 1u);
    const auto& found = std::get<HostMessage::FoundFiles>(answer.front());
    EXPECT_EQ(found.files.size(), 200u);  // the limit of an answer
    EXPECT_EQ(found.files.front(), "notes-1000");
    // matched counts every hit, not only the 200 sent.
    EXPECT_EQ(found.matched, 250u);
    EXPECT_TRUE(found.indexing);

    lock_the_desk();
    // Once locked, the search answers nothing.
    EXPECT_TRUE(answer_on_the_connection(*hub_, FileQuery{"notes"}).empty());
    // A theme is chosen all the same.
    EXPECT_TRUE(answer_on_the_connection(*hub_, protocol::Theme::Light).empty());
    EXPECT_EQ(told(), Messages{HostMessage::Theme{protocol::Theme::Light}});
}

TEST_F(ChromeAnswersTest, WindowStatesGoToTheLoopForAWindowTheModelHolds) {
    auto unknown = set_window_states_hook(*hub_, "app-9", {protocol::WindowState::Maximized});
    ASSERT_FALSE(unknown.ok());
    // A window the model does not hold is NotFound, and the message names the id.
    EXPECT_EQ(unknown.error(), (protocol::SystemError{protocol::SystemErrorKind::NotFound, "no window app-9"}));

    const auto id = hub_->host.with([](Model& model) { return model.app_created(protocol::Owner{}); });
    // A window the model created is accepted, and its states go to the loop as one request.
    EXPECT_TRUE(set_window_states_hook(*hub_, id, {protocol::WindowState::Fullscreen}).ok());
    EXPECT_EQ(asked(), (std::vector<ClientRequest>{
                           client_request::WindowStates{id, {protocol::WindowState::Fullscreen}}}));
}

TEST_F(ChromeAnswersTest, ABatchTellsTheDisplaysAsTheyAreWhenWritten) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    OwnedFd page(ends[1]);
    // ends[0] is the writer's end; ends[1] is the page's end, read below.
    ChromeWriter writer{OwnedFd(ends[0])};
    const Messages batch = hub_->host.with([](Model& model) { return Messages{HostMessage::Welcome{1}, model.describe_desktop()}; });
    // The displays change after the batch is built, yet the written line shows DP-1.
    hub_->host.with([](Model& model) { model.describe_displays({protocol::DisplayInfo{.name = "DP-1"}}); });

    ASSERT_TRUE(write_responses(*hub_, writer, batch));
    // The queue's thread may send the lines apart: read until both have come.
    std::string lines;
    char read[512];
    while (std::count(lines.begin(), lines.end(), '\n') < 2) {
        const ssize_t got = ::recv(page.get(), read, sizeof read, 0);
        ASSERT_GT(got, 0);
        lines.append(read, static_cast<std::size_t>(got));
    }
    // Fields the display was not given are written with their default values.
    EXPECT_EQ(lines,
              "{\"type\":\"welcome\",\"protocol_version\":1}\n"
              "{\"type\":\"displays\",\"displays\":[{\"name\":\"DP-1\",\"position\":[0,0],\"size\":[0,0],"
              "\"scale\":1,\"mode\":[0,0],\"transform\":\"normal\"}]}\n");

    // The page hung up: its queue learns it when the lines go out, and takes no more.
    page = OwnedFd();
    // This write is not checked, since the queue may not know of the hang-up yet; drain then
    // reports false and every later write fails.
    write_responses(*hub_, writer, batch);
    EXPECT_FALSE(writer.drain());
    EXPECT_FALSE(write_responses(*hub_, writer, batch));
    EXPECT_FALSE(writer.write(host::to_line(HostMessage::Welcome{1})));
}

}  // namespace
}  // namespace velmora::compositor

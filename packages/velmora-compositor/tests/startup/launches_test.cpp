/*
 * Tests the record of launched clients across a compositor crash. It covers parsing a process's
 * start time from a stat line, saving the record compactly through a fresh temporary file, and
 * reading the last compositor's record while refusing any that do not parse or cannot be trusted.
 * It also checks that only clients whose process is gone are launched again. Launches::create
 * saves an empty record at once, enter and remove change it in memory, and write saves it again.
 * The fixture's read_left wraps launches::left in a log capture so that each test can check the
 * warnings too.
 */
#include "velmora/compositor/startup/launches.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {
namespace {

namespace fs = std::filesystem;
using testing::contents;
using testing::eventually;
using testing::put;
using testing::TempFolder;
using testing::when_written;
using Command = std::vector<std::string>;

// Builds a line shaped like /proc/<pid>/stat, with the pid, the name in parentheses, state S, then
// fields 4 to 21 holding their own numbers, the start time as field 22, and two more after it. For
// example, stat_line("foot", "98765") gives "4242 (foot) S 4 5 … 21 98765 23 24\n".
std::string stat_line(const std::string& name, const std::string& start_time) {
    std::string line = "4242 (" + name + ") S";
    // Eighteen fillers: with the pid, the name and the state counted as fields 1 to 3, the next
    // value appended is field 22.
    for (int field = 4; field <= 21; ++field) line += " " + std::to_string(field);
    return line + " " + start_time + " 23 24\n";
}

// A leading '+' is accepted and UINT64_MAX fits, but one above it overflows to nullopt, as do a
// sign alone, a minus, trailing letters, too few fields and a name without parentheses.
TEST(Started, TheStartTimeIsTheTwentySecondField) {
    const struct {
        std::string stat;
        std::optional<std::uint64_t> started;
    } cases[] = {
        {stat_line("foot", "98765"), 98765},
        {stat_line("a) b (c", "12"), 12},  // the name may hold what ends it
        {stat_line("x", "+7"), 7},
        {stat_line("x", "18446744073709551615"), UINT64_MAX},
        {stat_line("x", "18446744073709551616"), std::nullopt},
        {stat_line("x", "-7"), std::nullopt},
        {stat_line("x", "+"), std::nullopt},
        {stat_line("x", "7a"), std::nullopt},
        {"4242 (x) S 4 5 6", std::nullopt},
        {"4242 x S 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22", std::nullopt},
    };
    // The failing stat line is printed beside the mismatch, so a broken case can be told apart
    // from the others.
    for (const auto& c : cases) EXPECT_EQ(launches::start_time_in(c.stat), c.started) << c.stat;

    // Our own process always has a start time, and pid 0 names none.
    EXPECT_TRUE(launches::started(static_cast<std::uint32_t>(::getpid())).has_value());
    EXPECT_EQ(launches::started(0), std::nullopt);
}

class LaunchesTest : public ::testing::Test {
protected:
    std::string record_path() const { return folder_.at("launches.json"); }

    // Reads the record and the warnings that reading it gave.
    launches::Left read_left(std::vector<log::Captured>* said = nullptr) {
        // The capture is opened just around the read, so only the events of this read are
        // returned.
        log::Capture capture;
        launches::Left result = launches::left(record_path());
        // A null pointer means the caller wants only the record, and the events are dropped.
        if (said) *said = capture.events();
        return result;
    }

    // A fresh folder for each test, so one test's record never reaches another.
    TempFolder folder_;
};

TEST_F(LaunchesTest, TheRecordIsWrittenCompactlyInTheOrderOfProcessIds) {
    // The byte 0xff is not valid UTF-8, so the saved name holds U+FFFD (EF BF BD) in its place.
    // The test also shows that create saves at once.
    Launches launches = Launches::create("wayland-\xff", record_path());
    EXPECT_EQ(contents(record_path()), "{\"wayland_display\":\"wayland-\xEF\xBF\xBD\",\"clients\":{}}");

    // Pids are keyed as numbers: 9 comes before 10, where text order would put "10" first.
    launches.enter(10, {"foot"}, 5000);
    launches.enter(9, {"sh", "-c", "say \"hi\""}, 4000);
    launches.enter(10, {"foot", "--server"}, 6000);  // the same id again replaces it
    launches.write();
    const std::string written = contents(record_path());
    EXPECT_EQ(written,
              "{\"wayland_display\":\"wayland-\xEF\xBF\xBD\",\"clients\":{"
              "\"9\":{\"command\":[\"sh\",\"-c\",\"say \\\"hi\\\"\"],\"started\":4000},"
              "\"10\":{\"command\":[\"foot\",\"--server\"],\"started\":6000}}}");
    // Reading the saved text gives back exactly the record held in memory.
    EXPECT_EQ(json::read<launches::Record>(written).value(), launches.record());
    // A successful save leaves nothing at the temporary name.
    EXPECT_FALSE(fs::exists(folder_.at("launches.new")));

    // remove answers whether the pid was listed, so a second removal of 9 is false.
    EXPECT_TRUE(launches.remove(9));
    EXPECT_FALSE(launches.remove(9));
}

TEST_F(LaunchesTest, SavingGoesThroughAFreshTemporaryFile) {
    // What a crash left at the temporary name, even a link elsewhere, does not stop the save
    // or redirect it.
    put(folder_.at("elsewhere"), "untouched");
    // A link left at the temporary name points elsewhere, and the save must neither write through
    // it nor fail on it.
    fs::create_symlink(folder_.at("elsewhere"), folder_.at("launches.new"));
    Launches::create("wayland-1", record_path());
    EXPECT_EQ(contents(folder_.at("elsewhere")), "untouched");
    EXPECT_EQ(contents(record_path()), R"({"wayland_display":"wayland-1","clients":{}})");

    // The saved record has no group or other permission bits, which the reading side's trust
    // checks rely on.
    struct stat st {};
    ASSERT_EQ(::stat(record_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // The temporary name replaces the extension, or is added when there is none.
    Launches::create("w", folder_.at("record"));
    EXPECT_TRUE(fs::exists(folder_.at("record")));
    EXPECT_FALSE(fs::exists(folder_.at("record.new")));
}

TEST_F(LaunchesTest, ASaveThatFailsIsAWarning) {
    // The folder does not exist, so every save fails.
    const std::string path = folder_.at("missing/launches.json");
    log::Capture capture;
    Launches launches = Launches::create("w", path);
    launches.enter(1, {"foot"}, 1);
    launches.write();
    const auto events = capture.events();
    // create also saves here, so the warning from write is the second event.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].level, log::Level::Warn);
    EXPECT_EQ(events[1].target, "velmora_compositor::launches");
    EXPECT_EQ(events[1].message, "the launched clients would not save; a compositor crash will not launch them again");
    EXPECT_EQ(events[1].fields, (std::vector<log::Field>{{"err", "No such file or directory (os error 2)"},
                                                          {"path", text::quoted(path)}}));
    // A failed save keeps the entry in memory, so a later save can still write it.
    EXPECT_EQ(launches.record().clients.size(), 1u);  // kept for the next save
}

// Each malformed text gives an empty Left and exactly one warning, whose first field begins with
// the reader's message and carries a position, and whose second field is the quoted path.
TEST_F(LaunchesTest, RecordsThatDoNotParseLaunchNothing) {
    const struct {
        const char* text;
        const char* err;  // how the reader's message begins
    } cases[] = {
        {"", "EOF while parsing a value"},
        {R"({"wayland_display":"w","clients":{"x1":{"command":[],"started":1}}})", "invalid value: string \"x1\""},
        {R"({"wayland_display":"w","clients":{"1":{"command":["a"]}}})", "missing field `started`"},
        {R"({"wayland_display":"w","clients":{}} x)", "trailing characters"},
        {R"({"wayland_display":"w","clients":{},"clients":{}})", "duplicate field `clients`"},
        {R"({"wayland_display":"w","clients":[]})", "invalid type: sequence, expected a map"},
        {R"("launches")", "invalid type: string \"launches\", expected struct Record"},
        {R"({"wayland_display":"w","clients":{"1":7}})", "invalid type: integer `7`, expected struct Launch"},
    };
    for (const auto& c : cases) {
        put(record_path(), c.text);
        std::vector<log::Captured> said;
        EXPECT_EQ(read_left(&said), launches::Left{}) << c.text;
        ASSERT_EQ(said.size(), 1u) << c.text;
        EXPECT_EQ(said[0].level, log::Level::Warn);
        EXPECT_EQ(said[0].message, "the last compositor's launches would not parse; launching none of them again");
        EXPECT_TRUE(said[0].fields[0].value.starts_with(c.err)) << said[0].fields[0].value;
        EXPECT_NE(said[0].fields[0].value.find(" at line "), std::string::npos);
        EXPECT_EQ(said[0].fields[1], (log::Field{"path", text::quoted(record_path())}));
    }

    // Other keys are ignored at every level.
    put(record_path(), R"({"v":2,"wayland_display":"w","clients":{"1":{"command":["a"],"started":1,"x":0}}})");
    std::vector<log::Captured> said;
    EXPECT_EQ(read_left(&said).wayland_display, "w");
    EXPECT_TRUE(said.empty());
}

TEST_F(LaunchesTest, RecordsThatCannotBeTrustedOrReadLaunchNothing) {
    const std::string good = R"({"wayland_display":"wayland-5","clients":{"1":{"command":["a"],"started":1}}})";
    std::vector<log::Captured> said;

    // A missing record is the normal first start: not a word.
    EXPECT_EQ(read_left(&said), launches::Left{});
    EXPECT_TRUE(said.empty());

    const struct {
        const char* what;
        std::function<void()> prepare;
        const char* err;
    } cases[] = {
        {"writable by others", [&] { put(record_path(), good); fs::permissions(record_path(), fs::perms::others_write, fs::perm_options::add); },
         "the file is writable by others"},
        {"writable by the group", [&] { put(record_path(), good); fs::permissions(record_path(), fs::perms::group_write, fs::perm_options::add); },
         "the file is writable by others"},
        {"in a folder others may write", [&] { put(record_path(), good); fs::permissions(folder_.path(), fs::perms::all); },
         "its folder is writable by others"},
        {"a link", [&] { put(folder_.at("real"), good); fs::create_symlink(folder_.at("real"), record_path()); },
         "Too many levels of symbolic links (os error 40)"},
        {"a folder", [&] { fs::create_directory(record_path()); }, "Is a directory (os error 21)"},
        // Refused at once: opening a FIFO nobody writes would hold start-up for good.
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(record_path().c_str(), 0600), 0); }, "not a regular file"},
        {"larger than a record may be", [&] { put(record_path(), good); fs::resize_file(record_path(), launches::record_limit + 1); },
         "larger than the 16777216 bytes it may have"},
        {"not UTF-8", [&] { put(record_path(), "{\"wayland_display\":\"\xff\",\"clients\":{}}"); },
         "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        // Each case starts with no record and a folder only its owner can reach, which undoes what
        // the case before it changed. remove_all also takes out the directory case.
        fs::remove_all(record_path());
        fs::permissions(folder_.path(), fs::perms::owner_all);
        c.prepare();
        EXPECT_EQ(read_left(&said), launches::Left{}) << c.what;
        ASSERT_EQ(said.size(), 1u) << c.what;
        EXPECT_EQ(said[0].message, "the last compositor's launches would not read; launching none of them again");
        EXPECT_EQ(said[0].fields[0], (log::Field{"err", c.err})) << c.what;
    }
    // Leaves the folder owner-only and empty of the record, as the loop would have made it.
    fs::remove_all(record_path());
    fs::permissions(folder_.path(), fs::perms::owner_all);
}

TEST_F(LaunchesTest, OnlyTheClientsThatAreGoneAreLaunchedAgain) {
    // A client that survived the crash: alive, with the start time the record holds.
    const pid_t alive = ::fork();
    ASSERT_GE(alive, 0);
    if (alive == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // A client that is gone: its pid no longer names a process.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    // The child exits at once and is reaped, so its pid no longer names a running process.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // The survivor's real start time, so that its entry matches the live process.
    const auto alive_started = launches::started(static_cast<std::uint32_t>(alive));
    ASSERT_TRUE(alive_started.has_value());

    const std::string survivor_mark = folder_.at("survivor-ran");
    const std::string lost_mark = folder_.at("lost-ran");
    const std::string reused_mark = folder_.at("reused-ran");
    // sh takes the path as $0 and creates an empty file there, so the file's existence shows that
    // the command ran.
    auto touching = [](const std::string& path) { return Command{"sh", "-c", ": > \"$0\"", path}; };
    launches::Record last{"wayland-9", {}};
    last.clients[static_cast<std::uint32_t>(alive)] = {touching(survivor_mark), *alive_started};
    last.clients[static_cast<std::uint32_t>(gone)] = {touching(lost_mark), 1};
    // The survivor's id with another start time: the id now belongs to another process.
    last.clients[1] = {touching(reused_mark), 1};
    put(record_path(), json::to_string(last));
    // Owner-only permissions, so the record passes the checks on who may write it.
    fs::permissions(record_path(), fs::perms::owner_read | fs::perms::owner_write);

    launches::Left left = read_left();
    EXPECT_EQ(left.wayland_display, "wayland-9");
    // By ascending old process id: init's id 1 comes first.
    EXPECT_EQ(left.lost, (std::vector<Command>{touching(reused_mark), touching(lost_mark)}));

    // A new Launches for the same path, which collects the relaunched clients as the next
    // compositor would.
    auto now = std::make_shared<SharedLaunches>(Launches::create("wayland-9", record_path()));
    log::Capture capture;
    launch_again(left.lost, "wayland-9", false, 0, now);
    EXPECT_TRUE(when_written(lost_mark).has_value());
    EXPECT_TRUE(when_written(reused_mark).has_value());
    // The survivor matched both pid and start time, so it was not run again.
    EXPECT_FALSE(fs::exists(survivor_mark));

    std::vector<std::string> relaunched;
    for (const auto& event : capture.events()) {
        if (event.message != "launching again a client the last compositor's crash took") continue;
        EXPECT_EQ(event.level, log::Level::Info);
        EXPECT_EQ(event.target, "velmora_compositor");
        relaunched.push_back(event.fields.at(0).value);
    }
    EXPECT_EQ(relaunched.size(), 2u);

    // Both ran to their end and left the new record, which never listed the survivor.
    ASSERT_TRUE(eventually([&] { return contents(record_path()) == R"({"wayland_display":"wayland-9","clients":{}})"; }))
        << contents(record_path());

    ::kill(alive, SIGKILL);
    ::waitpid(alive, nullptr, 0);
}

}  // namespace
}  // namespace velmora::compositor

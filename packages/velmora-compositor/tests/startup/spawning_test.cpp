/*
 * Tests for client spawning: the environment a client is given, the priority it runs at, how
 * failures are logged, and how spawned clients are listed in the launches record. Each client is a
 * real shell command that reports through a file, written in one step by writing() and read back
 * with when_written. ScopedEnv sets a process variable for the length of one test and puts back
 * what was there. The record is written off the spawning thread, so record_listing_one and
 * expect_record_becomes poll it with eventually rather than reading it once.
 */
#include "velmora/compositor/startup/spawning.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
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

// Sets a variable for one test and puts back what was there.
class ScopedEnv {
public:
    // Saves any current value before applying the new one so the destructor can restore it; a
    // variable that was unset is remembered as nullopt and is unset again on destruction.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }

private:
    void apply(const std::optional<std::string>& value) {
        // The 1 lets setenv overwrite an existing value; nullopt unsets instead, which is how a
        // variable that was absent gets put back.
        if (value) ::setenv(name_, value->c_str(), 1);
        else ::unsetenv(name_);
    }
    // Held as the caller's pointer, not copied, so the string passed in must outlive this object;
    // the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Splits `env` output into a map of NAME to value at the first '=' on each line, so values holding
// '=' stay whole; lines without '=' are skipped, and a repeated name keeps its last value.
std::map<std::string, std::string> parse_env(const std::string& text) {
    std::map<std::string, std::string> vars;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return vars;
}

// A shell command that writes `what` to `path` in one step, so a reader never sees half.
Command writing(const std::string& what, const std::string& path) {
    // The path goes in as $0, so the shell quotes it instead of it being pasted into the script;
    // output lands in path.tmp and mv renames it into place, so when_written never sees a partial
    // file.
    return {"sh", "-c", what + " > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", path};
}

// The record on disk once it lists a client; it is written off the spawning thread.
launches::Record record_listing_one(const std::string& path) {
    launches::Record record;
    // Each poll rereads the file; a read that fails to parse keeps the last good record, so a
    // missing or half-written file just means trying again.
    EXPECT_TRUE(eventually([&] {
        auto read = json::read<launches::Record>(contents(path));
        if (read) record = std::move(read).value();
        return record.clients.size() == 1;
    })) << contents(path);
    return record;
}

// Waits until the record on disk reads `text`.
void expect_record_becomes(const std::string& path, const std::string& text) {
    // Compares raw text, so the expected string must match the serialisation byte for byte, member
    // order included.
    ASSERT_TRUE(eventually([&] { return contents(path) == text; })) << contents(path);
}

// Checks the full list of eleven changes in order, then only the LD_LIBRARY_PATH entry (index 3)
// across several inherited values.
TEST(DesktopEnvironment, ElevenChangesWithTheEngineLeftOutOfTheLibraryPath) {
    TempFolder folder;
    const std::string engine = folder.at("engine");
    fs::create_directory(engine);
    put(engine + "/libvelmora_engine.so", "");
    // A symlink to the engine folder, used below with a trailing slash, shows that the engine
    // entry is dropped even when it is spelled through a link and a slash.
    fs::create_directory_symlink(engine, folder.at("linked"));
    const std::string plain = folder.at("plain");
    fs::create_directory(plain);

    // Order matters: the vectors are compared element by element, and the loop below relies on
    // LD_LIBRARY_PATH being at index 3. DISPLAY as nullopt means it is removed rather than set.
    const std::vector<EnvChange> expected = {
        {"WAYLAND_DISPLAY", "wayland-3"},
        {"XDG_CURRENT_DESKTOP", "velmora"},
        {"DISPLAY", std::nullopt},
        {"LD_LIBRARY_PATH", plain},
        {"QT_WAYLAND_RECONNECT", "1"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"ELECTRON_OZONE_PLATFORM_HINT", "wayland"},
        {"NIXOS_OZONE_WL", "1"},
        {"QT_QPA_PLATFORM", "wayland"},
        {"SDL_VIDEODRIVER", "wayland"},
        {"MOZ_ENABLE_WAYLAND", "1"},
    };
    // Given engine:plain, only plain is kept, because engine holds libvelmora_engine.so.
    EXPECT_EQ(desktop_environment("wayland-3", engine + ":" + plain), expected);

    // given is the inherited LD_LIBRARY_PATH (nullopt meaning unset) and kept is what the client
    // should get. Dropping every entry yields nullopt rather than "", an input of "" stays "", and
    // an empty entry between kept ones is preserved.
    const struct {
        std::optional<std::string> given;
        std::optional<std::string> kept;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {engine, std::nullopt},
        {engine + ":" + folder.at("linked") + "/", std::nullopt},
        {plain + ":" + engine + ":/usr/local/lib", plain + ":/usr/local/lib"},
        {plain + "::" + plain, plain + "::" + plain},  // an empty entry names the working directory
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop_environment("w", c.given)[3], (EnvChange{"LD_LIBRARY_PATH", c.kept}))
            << c.given.value_or("(unset)");
    }
}

// The chrome display is the Wayland display with -chrome appended; the second case shows that a
// byte that is not valid UTF-8 is replaced in the result rather than copied through.
TEST(DesktopEnvironment, ChromeDisplay) {
    EXPECT_EQ(chrome_display("wayland-1"), "wayland-1-chrome");
    EXPECT_EQ(chrome_display("w\xff"), "w\xEF\xBF\xBD-chrome");
}

// Two clients share one inherited environment; only the first is given an activation token.
TEST(SpawnClient, TheClientGetsTheDesktopsEnvironmentAndToken) {
    TempFolder folder;
    const std::string engine = folder.at("engine");
    fs::create_directory(engine);
    put(engine + "/libvelmora_engine.so", "");
    // Each ScopedEnv is something the client inherits: DISPLAY should be removed, the unrelated
    // variable kept, the engine folder stripped from the library path, and the stale token
    // replaced only when a token is given.
    ScopedEnv display("DISPLAY", ":0");
    ScopedEnv kept("VELMORA_TEST_KEPT", "as it was");
    ScopedEnv library("LD_LIBRARY_PATH", engine + ":/usr/local/lib");
    ScopedEnv token_before("XDG_ACTIVATION_TOKEN", "stale");

    // Both clients run directly (false, not through systemd-run), at priority 0 and with no
    // launches record.
    spawn_client(writing("env", folder.at("with-token")), "wayland-7", false, 0, "token-42", nullptr);
    spawn_client(writing("env", folder.at("without")), "wayland-7", false, 0, std::nullopt, nullptr);

    auto with_token = parse_env(when_written(folder.at("with-token")).value());
    EXPECT_EQ(with_token["WAYLAND_DISPLAY"], "wayland-7");
    EXPECT_EQ(with_token["XDG_CURRENT_DESKTOP"], "velmora");
    EXPECT_EQ(with_token["MOZ_ENABLE_WAYLAND"], "1");
    EXPECT_EQ(with_token["LD_LIBRARY_PATH"], "/usr/local/lib");
    EXPECT_EQ(with_token["VELMORA_TEST_KEPT"], "as it was");
    EXPECT_EQ(with_token["XDG_ACTIVATION_TOKEN"], "token-42");
    // A given token is set under both variable names.
    EXPECT_EQ(with_token["DESKTOP_STARTUP_ID"], "token-42");
    EXPECT_FALSE(with_token.contains("DISPLAY"));

    auto without = parse_env(when_written(folder.at("without")).value());
    // Without a token, the inherited XDG_ACTIVATION_TOKEN passes through unchanged and
    // DESKTOP_STARTUP_ID is not added.
    EXPECT_EQ(without["XDG_ACTIVATION_TOKEN"], "stale");  // inherited, not set
    EXPECT_FALSE(without.contains("DESKTOP_STARTUP_ID"));
}

// The fourth argument is the client's niceness; `nice` with no arguments prints it.
TEST(SpawnClient, TheClientRunsAtTheStartingPriority) {
    TempFolder folder;
    const int own = ::getpriority(PRIO_PROCESS, 0);
    spawn_client(writing("nice", folder.at("seven")), "w", false, 7, std::nullopt, nullptr);
    // Asking for the test's own niceness should leave the client at exactly that value.
    spawn_client(writing("nice", folder.at("own")), "w", false, own, std::nullopt, nullptr);
    EXPECT_EQ(when_written(folder.at("seven")), "7\n");
    EXPECT_EQ(when_written(folder.at("own")), std::to_string(own) + "\n");
    // The test process keeps its own priority, so the requested niceness applies only to the
    // client.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), own);
}

TEST(SpawnClient, FailuresAreLoggedWithTheProgramAndTheRequestedCommand) {
    TempFolder folder;
    // PATH points at an empty folder, so the scoped launch below cannot find systemd-run.
    ScopedEnv path("PATH", folder.path().string());  // no systemd-run here
    log::Capture capture;

    // An empty command is skipped without a log entry, so the four calls give three events, in
    // call order.
    spawn_client({}, "w", true, 0, std::nullopt, nullptr);
    spawn_client({"/nonexistent/velmora-client", "-x"}, "w", false, 0, std::nullopt, nullptr);
    // A program named by the empty string is still attempted and logged, unlike an empty command.
    spawn_client({""}, "w", false, 0, std::nullopt, nullptr);
    // This scoped launch fails on systemd-run, not on foot, yet the command field still shows what
    // was requested.
    spawn_client({"foot"}, "w", true, 0, std::nullopt, nullptr);

    const auto events = capture.events();
    ASSERT_EQ(events.size(), 3u);  // the empty command says nothing
    const struct {
        const char* program;
        const char* command;
    } expected[] = {
        {"\"/nonexistent/velmora-client\"", "[\"/nonexistent/velmora-client\", \"-x\"]"},
        {"\"\"", "[\"\"]"},
        {"\"systemd-run\"", "[\"foot\"]"},
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].level, log::Level::Error);
        EXPECT_EQ(events[i].target, "velmora_compositor::spawning");
        EXPECT_EQ(events[i].message, "failed to spawn client");
        // Fields are compared in order; program and command are logged in quoted form, and err
        // carries the OS error number.
        EXPECT_EQ(events[i].fields,
                  (std::vector<log::Field>{{"err", "No such file or directory (os error 2)"},
                                           {"program", expected[i].program},
                                           {"command", expected[i].command}}));
    }
}

// The fake systemd-run on PATH records its arguments, then blocks until a .go file appears, so the
// client stays alive while the record is inspected.
TEST(SpawnClient, AScopedLaunchRunsSystemdRunAndRecordsTheRequestedCommand) {
    TempFolder folder;
    fs::create_directory(folder.at("bin"));
    const std::string fake = folder.at("bin/systemd-run");
    // It tells its arguments, then runs until the test lets it go.
    put(fake, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n"
              "while [ ! -e \"$0.go\" ]; do sleep 0.01; done\n");
    // owner_all makes the script executable for its owner.
    fs::permissions(fake, fs::perms::owner_all);
    // Prepending keeps the rest of PATH, which the script needs to find sleep.
    ScopedEnv path("PATH", folder.at("bin") + ":" + std::getenv("PATH"));
    auto launches = std::make_shared<SharedLaunches>(Launches::create("w", folder.at("launches.json")));

    spawn_client({"/usr/bin/my-app", "--new window"}, "w", true, 0, std::nullopt, launches);

    const std::string args = when_written(fake + ".args").value();
    // The unit is app-velmora-, then the program's base name with '-' escaped as \x2d, then 16 hex
    // digits and .scope; the regex doubles the backslash to match it literally. After -- comes the
    // requested command, with the argument holding a space intact.
    EXPECT_TRUE(std::regex_match(args, std::regex("--user\n--scope\n--slice=app\\.slice\n--collect\n--quiet\n"
                                                  "--unit=app-velmora-my\\\\x2dapp-[0-9a-f]{16}\\.scope\n--\n"
                                                  "/usr/bin/my-app\n--new window\n")))
        << args;
    const auto recorded = record_listing_one(folder.at("launches.json"));
    ASSERT_EQ(recorded.clients.size(), 1u);
    // The record keeps the requested command, not the systemd-run line.
    EXPECT_EQ(recorded.clients.begin()->second.command, (Command{"/usr/bin/my-app", "--new window"}));
    // Releasing the fake lets it exit, after which the client is dropped from the record.
    put(fake + ".go", "");
    expect_record_becomes(folder.at("launches.json"), R"({"wayland_display":"w","clients":{}})");
}

// A direct launch is recorded under its pid with its command and start time, and removed once it
// exits.
TEST(SpawnClient, ARecordedClientIsListedUntilItExits) {
    TempFolder folder;
    const std::string record_path = folder.at("launches.json");
    auto launches = std::make_shared<SharedLaunches>(Launches::create("wayland-2", record_path));
    // The shell waits for the file named by $0, so creating that file ends the client.
    const Command command = {"sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done", folder.at("go")};

    spawn_client(command, "wayland-2", false, 0, std::nullopt, launches);

    const auto listed = record_listing_one(record_path);
    ASSERT_EQ(listed.clients.size(), 1u);
    const auto& [pid, launch] = *listed.clients.begin();
    EXPECT_EQ(launch.command, command);
    // The recorded start time matches what launches::started reports for the same pid.
    EXPECT_EQ(launches::started(pid), launch.started);
    // The record held in memory, read through SharedLaunches::with, equals what was written to
    // disk.
    EXPECT_EQ(launches->with([](Launches& l) { return l.record(); }), listed);

    put(folder.at("go"), "");
    expect_record_becomes(record_path, R"({"wayland_display":"wayland-2","clients":{}})");
}

}  // namespace
}  // namespace velmora::compositor

// The settings files through the app host: the "read" answer, the checked write in its order,
// the in-place replacement, the folders watched and the change notices.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/launch/app_host/requests.hpp"
#include "velmora/launch/app_host/settings_files.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/testing/temp_folder.hpp"

namespace velmora::launch::app_host {
namespace {

using velmora::testing::TempFolder;

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The declaration gives dock.size a minimum of 16 and makes clock a toggle, that is, true or
// false.
const char* const declaration = R"({"dock":{"kind":"group","options":{"size":{"kind":"number","min":16}}},
  "clock":{"kind":"toggle"}})";

// A desktop naming files in a folder of the test's own, with the disk behind it.
struct Desktop {
    TempFolder folder;
    control::SettingsFiles files;
    std::vector<std::filesystem::path> read_only;

    HostServices services() {
        HostServices s;
        s.ask_desktop = [this](const control::Request&) -> Result<control::Response, std::string> {
            return control::Response(control::responses::SettingsFiles{files});
        };
        s.read_text = read_utf8;
        s.writable = [this](const std::filesystem::path& path) {
            return std::find(read_only.begin(), read_only.end(), path) == read_only.end();
        };
        s.write_text = write_in_place;
        return s;
    }
    std::string ask(const std::string& request) {
        // Parses the request, answers it with these services and sorts the keys, giving the same
        // text the host would send.
        return json::to_string(json::sorted(answer(json::parse(request).value(), services())));
    }
    std::string write_config(const std::string& text) {
        return ask(json::to_string(json::Value(json::Object{{"type", "write"}, {"file", "config"}, {"text", json::Value(text)}})));
    }
};

TEST(AppHostSettingsFiles, ReadAnswersWithTheFilesTheDesktopNames) {
    Desktop desktop;
    const auto config = desktop.folder / "velmora.json";
    put(config, "{}");
    // The four fields are config, evaluated, shell and options, in that order, as the construction
    // further down shows.
    desktop.files = {config, std::nullopt, std::nullopt, std::nullopt};
    // The config comes back with its path, its text and whether it is writable. Unnamed files are
    // null, and the given id is echoed.
    EXPECT_EQ(desktop.ask(R"({"type":"read","id":1})"),
              R"({"config":{"path":")" + config.string() +
                  R"(","text":"{}","writable":true},"evaluated":null,"id":1,"options":null,"shell":null,"type":"files"})");

    // options named but missing is null; so is a config the desktop runs without.
    const auto shell = desktop.folder / "shell.js";
    put(shell, "export {}");
    desktop.read_only = {shell};
    // The shell is listed as read-only, so it reads as not writable. Options that are named but
    // missing on disk read as null rather than being refused.
    desktop.files = {std::nullopt, std::nullopt, shell, desktop.folder / "options.json"};
    EXPECT_EQ(desktop.ask(R"({"type":"read"})"),
              R"({"config":null,"evaluated":null,"id":null,"options":null,"shell":{"path":")" + shell.string() +
                  R"(","text":"export {}","writable":false},"type":"files"})");
    put(desktop.folder / "options.json", "{}");
    // Once it exists, options.json is given as its raw text.
    EXPECT_NE(desktop.ask(R"({"type":"read"})").find(R"("options":"{}")"), std::string::npos);

    // A named evaluated file must be there; so must the config.
    desktop.files = {config, desktop.folder / "gone.json", std::nullopt, std::nullopt};
    // A named evaluated file that is missing makes the whole read a refusal, carrying the system's
    // error.
    EXPECT_EQ(desktop.ask(R"({"type":"read"})"),
              R"({"id":null,"type":"refused","why":"cannot read )" + (desktop.folder / "gone.json").string() +
                  R"x(: No such file or directory (os error 2)"})x");
    // A lone 0xff byte is not valid UTF-8, so reading the config is refused.
    put(config, "\xff");
    EXPECT_NE(desktop.ask(R"({"type":"read"})").find("stream did not contain valid UTF-8"), std::string::npos);
}

TEST(AppHostSettingsFiles, WritesAreRefusedInOrderAndLeaveTheFileAlone) {
    Desktop desktop;
    const auto config = desktop.folder / "velmora.json";
    const std::string before = R"({"theme":{"mode":"dark"}})";
    put(config, before);
    desktop.files = {config, std::nullopt, std::nullopt, std::nullopt};

    EXPECT_EQ(desktop.write_config(R"({"Idle":1})"),
              R"({"id":null,"type":"refused","why":"the compositor would refuse this: invalid config syntax: unknown field `Idle`, expected one of `extensions`, `files`, `idle`, `input`, `lock`, `lockdown`, `output`, `startup`, `theme`, `shell`, `shell_options`, `$schema` at line 1 column 7"})");
    EXPECT_EQ(contents(config), before);

    // Read-only comes before anything is parsed.
    desktop.read_only = {config};
    EXPECT_EQ(desktop.write_config("not json"),
              R"({"id":null,"type":"refused","why":")" + config.string() + R"( is read-only"})");
    desktop.read_only.clear();

    // With no shell file named, writing the shell is refused as a package.
    EXPECT_EQ(desktop.ask(R"({"type":"write","file":"shell","text":"x"})"),
              R"({"id":null,"type":"refused","why":"this desktop's shell is a package, not a file"})");
    // With no config named, any config write is refused.
    desktop.files.config.reset();
    EXPECT_EQ(desktop.write_config("{}"),
              R"({"id":null,"type":"refused","why":"this desktop runs without a config file"})");
    // None of these refusals touched the file.
    EXPECT_EQ(contents(config), before);
}

TEST(AppHostSettingsFiles, ModulesAndShellFilesAreWrittenAsGiven) {
    Desktop desktop;
    const auto module = desktop.folder / "velmora.ts";
    const auto shell = desktop.folder / "shell.js";
    put(module, "export default {}");
    // The config here is a module with an evaluated file beside it. Its text is written without
    // being parsed, and the invalid options.json does not stop the write.
    desktop.files = {module, desktop.folder / "evaluated.json", shell, desktop.folder / "options.json"};
    put(desktop.folder / "options.json", "not a declaration");
    EXPECT_EQ(desktop.write_config("export default { not json"), R"({"id":null,"type":"written"})");
    EXPECT_EQ(contents(module), "export default { not json");
    EXPECT_EQ(desktop.ask(R"({"type":"write","file":"shell","text":"new shell"})"), R"({"id":null,"type":"written"})");
    EXPECT_EQ(contents(shell), "new shell");
}

TEST(AppHostSettingsFiles, OnlyShellOptionProblemsTheWriteAddsAreRefused) {
    struct Case {
        const char* name;
        std::optional<std::string> on_disk;  // none: no file
        std::optional<std::string> options;  // none: no options.json
        const char* written;
        const char* why;  // nullptr: written
    };
    // A write is refused only for option problems it brings. A problem already on disk and left as
    // it was passes, but changing it to another bad value does not. Several problems are joined
    // with semicolons. A config on disk that fails to parse counts as having no problems. Without
    // options.json nothing is checked, and a declaration that is not a map refuses every write.
    const std::vector<Case> cases = {
        {"an added bad option", R"({})", declaration, R"({"shell_options":{"dock":{"size":8}}})",
         "the shell would drop these options: dock.size: 8 is below 16"},
        {"a problem kept as it was", R"({"shell_options":{"clock":1}})", declaration,
         R"({"shell_options":{"clock":1,"dock":{"size":20}}})", nullptr},
        {"a problem changed to another", R"({"shell_options":{"clock":1}})", declaration,
         R"({"shell_options":{"clock":2}})", "the shell would drop these options: clock: 2 is not true or false"},
        {"two added, in the list's order", R"({})", declaration,
         R"({"shell_options":{"clock":"yes","dock":{"size":8}}})",
         "the shell would drop these options: clock: \"yes\" is not true or false; dock.size: 8 is below 16"},
        {"a config on disk that does not parse counts for nothing", R"({"Idle":1})", declaration,
         R"({"shell_options":{"clock":1}})", "the shell would drop these options: clock: 1 is not true or false"},
        {"no options.json: nothing to test", R"({})", std::nullopt, R"({"shell_options":{"x":1}})", nullptr},
        {"a declaration that is none refuses every write", R"({})", "[]", R"({})",
         "the shell's options.json is not a declaration: invalid type: sequence, expected a map at line 1 column 0"},
    };
    for (const Case& c : cases) {
        Desktop desktop;
        const auto config = desktop.folder / "velmora.json";
        if (c.on_disk) put(config, *c.on_disk);
        if (c.options) put(desktop.folder / "options.json", *c.options);
        desktop.files = {config, std::nullopt, std::nullopt, desktop.folder / "options.json"};
        // The expected refusal is built the same way as the host's own refusals, and has a null id
        // because the request gives none.
        const std::string expected = c.why ? json::to_string(json::sorted(refusal(c.why, json::Value())))
                                           : R"({"id":null,"type":"written"})";
        EXPECT_EQ(desktop.write_config(c.written), expected) << c.name;
        // A refused write leaves the old text, or nothing when there was no file. An accepted
        // write leaves exactly the written text.
        EXPECT_EQ(contents(config), c.why ? c.on_disk.value_or("") : c.written) << c.name;
    }
}

TEST(AppHostSettingsFiles, AnInPlaceWriteKeepsTheFileItsLinksAndItsMode) {
    TempFolder folder;
    const auto path = folder / "velmora.json";
    // 1000 bytes are later replaced by 5, so the file must also be truncated.
    put(path, std::string(1000, 'o'));
    ::chmod(path.c_str(), 0640);
    std::filesystem::create_hard_link(path, folder / "link");
    struct stat before{};
    ::stat(path.c_str(), &before);
    ASSERT_TRUE(write_in_place(path, "short"));
    struct stat after{};
    ::stat(path.c_str(), &after);
    // The inode is kept, so the file is overwritten in place rather than replaced.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // The hard link sees the new text, which shows the same file was written.
    EXPECT_EQ(contents(folder / "link"), "short");
    ASSERT_TRUE(write_in_place(folder / "new.json", "made"));
    EXPECT_EQ(contents(folder / "new.json"), "made");
    // A missing folder is not created; the write fails with NotFound.
    auto refused = write_in_place(folder / "missing" / "x", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::NotFound);
}

TEST(AppHostSettingsFiles, AWriteThatFailsPutsTheOldTextBack) {
    TempFolder folder;
    const auto path = folder / "velmora.json";
    const std::string old(3000, 'o');
    put(path, old);
    // In a child of its own, files may not grow past 4096 bytes there.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // 10000 bytes go past the 4096-byte limit, so the write must fail as FileTooLarge. The old
        // 3000 bytes fit under the limit and can be put back.
        auto written = write_in_place(path, std::string(10000, 'n'));
        ::_exit(!written && written.error().kind == ErrorKind::FileTooLarge ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent checks that the old text survived the failed write.
    EXPECT_EQ(contents(path), old);
}

// A settings path that is a FIFO or a device is refused at once: never waited on, never read
// without end.
TEST(AppHostSettingsFiles, WhatIsNoRegularFileIsRefusedWithoutBlocking) {
    TempFolder folder;
    const auto fifo = folder / "velmora.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with no writer, and a device that never ends, must both be refused by a read and by a
    // write, without blocking.
    for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero")}) {
        EXPECT_FALSE(write_in_place(path, "{}")) << path;
        EXPECT_FALSE(read_utf8(path)) << path;
    }
}

// A file too large to read (sparse here, so it costs nothing) is refused by a write as by a
// read, at once, and left as it is.
TEST(AppHostSettingsFiles, AFileTooLargeToReadIsNotWrittenEither) {
    TempFolder folder;
    const auto path = folder / "velmora.json";
    put(path, "");
    // Truncating an empty file up to 100 GiB makes it sparse, so it uses no real space.
    ASSERT_EQ(::truncate(path.c_str(), off_t{100} << 30), 0);
    for (const bool writing : {true, false}) {
        SCOPED_TRACE(writing ? "write" : "read");
        // Both paths must refuse with FileTooLarge. Neither may read the whole file first.
        const auto refused = writing ? write_in_place(path, "{}").error() : read_utf8(path).error();
        EXPECT_EQ(refused.kind, ErrorKind::FileTooLarge);
    }
    // The refused write left the size as it was.
    EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t{100} << 30);
}

TEST(AppHostSettingsFiles, TheFoldersWatchedAreTheFilesParentsEachOnce) {
    struct Case {
        std::optional<std::filesystem::path> config, shell;
        std::vector<std::filesystem::path> folders;
    };
    // The folders come back sorted and free of duplicates, and a doubled slash still gives `/c`. A
    // config of `/` has no parent to watch. The evaluated and options paths are never watched.
    const std::vector<Case> cases = {
        {"/c/velmora.json", "/c/shell.js", {"/c"}},
        {"/z/velmora.json", "/a/b/shell.js", {"/a/b", "/z"}},
        {"/c//velmora.json", "/c/shell.js", {"/c"}},
        {"/", std::nullopt, {}},
        {std::nullopt, "/s/shell.js", {"/s"}},
        {std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const control::SettingsFiles files{c.config, "/e/evaluated.json", c.shell, "/o/options.json"};
        EXPECT_EQ(watched(files), c.folders) << c.config.value_or("-") << " " << c.shell.value_or("-");
    }
}

TEST(AppHostSettingsFiles, ChangesToTheWatchedFilesSendANotice) {
    TempFolder folder;
    const OwnedFd out(::open(folder.at("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // The handler sends a notice to the output for events on the listed files only.
    const auto handler = watching({"/c/velmora.json", "/s/shell.js"}, std::make_shared<Output>(out.get()));
    const std::string notice = std::string("\x12\0\0\0", 4) + R"({"type":"changed"})";
    struct Case {
        Noticed noticed;
        bool notice;
    };
    // Modify, create and remove events on a listed file send a notice, and the doubled slash still
    // matches. Access and other events do not, and neither does a file that is not listed, such as
    // an editor's temporary file. A watcher error sends nothing.
    const std::vector<Case> cases = {
        {FileEvent{FileEvent::Kind::Modify, "/c/velmora.json"}, true},
        {FileEvent{FileEvent::Kind::Create, "/c//velmora.json"}, true},
        {FileEvent{FileEvent::Kind::Remove, "/s/shell.js"}, true},
        {FileEvent{FileEvent::Kind::Access, "/c/velmora.json"}, false},
        {FileEvent{FileEvent::Kind::Other, "/c/velmora.json"}, false},
        {FileEvent{FileEvent::Kind::Create, "/c/sedAbc123"}, false},
        {SysError(EOVERFLOW), false},
    };
    std::string expected;
    for (const Case& c : cases) {
        handler(c.noticed);
        if (c.notice) expected += notice;
        // The output is checked after each event, so each case adds either exactly one frame or
        // nothing.
        EXPECT_EQ(contents(folder.at("out")), expected);
    }
}

TEST(AppHostSettingsFiles, TheWatcherHearsARenameOverAWatchedFile) {
    TempFolder folder;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const OwnedFd read_end(ends[0]), write_end(ends[1]);
    const auto config = folder / "velmora.json";
    put(config, "{}");
    auto watcher = FileWatcher::create(watching({config}, std::make_shared<Output>(write_end.get())));
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->watch(folder.path()));
    // Renaming a new file over the config must be heard even though the watch is on the folder.
    put(folder / "other", "x");
    put(folder / "next", "{ }");
    std::filesystem::rename(folder / "next", config);
    // Enough room for exactly one frame: the 4-byte length plus the 18-byte changed notice.
    char buffer[22];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(read_end.get(), buffer + got, sizeof buffer - got);
        ASSERT_GT(n, 0);
        got += std::size_t(n);
    }
    EXPECT_EQ(std::string(buffer + 4, 18), R"({"type":"changed"})");
    // Watching a folder that does not exist fails.
    EXPECT_FALSE(watcher->watch(folder / "missing"));
}

}  // namespace
}  // namespace velmora::launch::app_host

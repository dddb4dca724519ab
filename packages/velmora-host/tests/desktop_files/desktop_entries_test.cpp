// Desktop entries, default applications, Exec lines and autostart entries, checked against
// the real peers that read the same files: gio, xdg-mime and desktop-file-validate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host_files.hpp"
#include "velmora/host/desktop_files/autostart.hpp"
#include "velmora/host/desktop_files/mime_apps.hpp"
#include "velmora/testing/eventually.hpp"

namespace {

using namespace velmora::host;
using velmora::host::testing::TempFolder;
using velmora::host::testing::put;
using velmora::host::testing::run;
using Texts = std::vector<std::string>;
using DesktopEntriesPaths = std::vector<std::filesystem::path>;
using std::nullopt;

// A program that writes its arguments, each ended by a NUL, to the file `out`.
std::filesystem::path recorder(const TempFolder& folder, const std::filesystem::path& out) {
    // The recorder script lives in bin/record under the temp folder.
    const auto path = folder / "bin/record";
    // printf '%s\0' with "$@" writes each argument whole, including spaces, newlines and empty
    // ones. Writing to .part and then renaming means recorded() never sees a half-written file.
    put(path, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + out.string() + ".part'\nmv '" + out.string() + ".part' '" +
                  out.string() + "'\n");
    ::chmod(path.c_str(), 0755);
    // The path is returned for use as the Exec program.
    return path;
}

// The arguments the recorder wrote, once it has.
std::optional<Texts> recorded(const std::filesystem::path& out) {
    // If the file never shows up within eventually's wait, this gives nullopt instead of blocking.
    if (!velmora::testing::eventually([&] { return std::filesystem::exists(out); })) return nullopt;
    Texts arguments;
    const std::string all = velmora::host::testing::contents(out);
    // Every argument ends in NUL, so the last find stops on the final byte and the loop ends.
    // Empty arguments survive as empty strings, and an empty file gives none.
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\0', at);
        arguments.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    // Removing the file makes the next launch in the same test wait for fresh output.
    std::filesystem::remove(out);
    return arguments;
}

std::string application(const std::string& exec, const std::string& more = "") {
    // This is the smallest entry the tests treat as an application. `more` adds keys after Exec.
    return "[Desktop Entry]\nType=Application\nName=X\nExec=" + exec + "\n" + more;
}

TEST(MimeApps, ListsTheAssociationFilesInOrder) {
    const DesktopEntriesPaths apps{"/d/applications"};
    // An empty config home counts as unset and falls back under the home directory. The user's
    // config comes first, then /etc/xdg, then each applications directory. In each place the
    // "velmora-" list comes before the plain one.
    EXPECT_EQ(mime_apps::lists("", nullopt, apps, "/home/u", "velmora"),
              (DesktopEntriesPaths{"/home/u/.config/velmora-mimeapps.list", "/home/u/.config/mimeapps.list",
                     "/etc/xdg/velmora-mimeapps.list", "/etc/xdg/mimeapps.list",
                     "/d/applications/velmora-mimeapps.list", "/d/applications/mimeapps.list"}));
    // With no config home and no home directory, the first list is in the first config directory.
    EXPECT_EQ(mime_apps::lists(nullopt, "/a:/b", {}, nullopt, "velmora").front(), "/a/velmora-mimeapps.list");
}

TEST(MimeApps, FindsInstalledEntriesByIdWithTheMostPreferredDirectoryWinning) {
    TempFolder data;
    // A subfolder joins into the id, so kde/foo.desktop becomes kde-foo.desktop.
    put(data / "user/kde/foo.desktop", application("user-foo"));
    put(data / "user/hidden.desktop", application("user-hidden", "Hidden=true\n"));
    // The entries from here on are all rejected: a name that is only ".desktop", a Link type, a
    // missing Exec, a group name in the wrong case, and keys placed before the group.
    put(data / "user/.desktop", application("dot"));
    put(data / "system/hidden.desktop", application("system-hidden"));
    put(data / "system/link.desktop", "[Desktop Entry]\nType=Link\nExec=x\n");
    put(data / "system/noexec.desktop", "[Desktop Entry]\nType=Application\n");
    put(data / "system/case.desktop", "[desktop entry]\nType=Application\nExec=x\n");
    put(data / "system/early.desktop", "Exec=x\n[Desktop Entry]\nType=Application\n");
    put(data / "system/mail.desktop", application("mail %u", "MimeType=x-scheme-handler/mailto;text/a; text/b\n"));
    // Links back up the tree must not make the walk go round.
    std::filesystem::create_directory_symlink(data / "user", data / "user/kde/loop");
    const auto entries = mime_apps::installed({data / "user", data / "system"});
    Texts ids;
    for (const auto& entry : entries) ids.push_back(entry.id);
    // hidden.desktop is missing from both folders. The user folder's Hidden entry with that id
    // shadows the system one instead of letting it through.
    EXPECT_EQ(ids, (Texts{"kde-foo.desktop", "mail.desktop"}));
    // mime_types keeps the raw text, spaces included.
    EXPECT_EQ(entries[1].mime_types, "x-scheme-handler/mailto;text/a; text/b");

    const DesktopEntriesPaths apps{data / "user", data / "system"};
    // With no association lists, the handler comes from the entries' MimeType keys.
    EXPECT_EQ(mime_apps::default_handler("text/a", {}, apps), (mime_apps::Handler{"mail.desktop", "mail %u"}));
    EXPECT_EQ(mime_apps::default_handler("text/b", {}, apps), nullopt);  // " text/b" is another type
}

TEST(MimeApps, ChoosesDefaultsThenAddedThenAnyEntryNotRemoved) {
    TempFolder data;
    const auto apps = data / "applications";
    put(apps / "a.desktop", application("a", "MimeType=text/x;\n"));
    put(apps / "b.desktop", application("b", "MimeType=text/x;\n"));
    put(data / "user.list", "[Default Applications]\ntext/x=missing.desktop\n[Removed Associations]\ntext/x=a.desktop;b.desktop\n");
    put(data / "system.list", "[Default Applications]\n text/x = ;b.desktop;\n");
    // missing.desktop is not installed, so the system list's default is used instead. There, the
    // blanks and empty items around b.desktop are skipped, and the user list's Removed
    // Associations do not block it.
    EXPECT_EQ(mime_apps::default_handler("text/x", {data / "user.list", data / "system.list"}, {apps})->id, "b.desktop");
    // With only the user list, the default is missing and both entries are removed, so nothing is
    // left.
    EXPECT_EQ(mime_apps::default_handler("text/x", {data / "user.list"}, {apps}), nullopt);
    put(data / "added.list", "[Added Associations]\ntext/x=a.desktop\n# text/x=b.desktop\n");
    // The Added Associations entry in the later list yields a.desktop even though the first list
    // removes it. The commented line is ignored.
    EXPECT_EQ(mime_apps::default_handler("text/x", {data / "user.list", data / "added.list"}, {apps})->id, "a.desktop");
    // With no lists, the first installed entry that lists the type is used.
    EXPECT_EQ(mime_apps::default_handler("text/x", {}, {apps})->id, "a.desktop");
}

TEST(ExecLines, ExpandAsTheDesktopEntrySpecificationSays) {
    using E = mime_apps::Expanded;
    // The exec line is unescaped twice: general string escapes first, so "\s" becomes a space that
    // then splits arguments, then Exec quoting inside double quotes. %u needs a URI and marks it
    // used. %F with no file disappears. An empty quoted argument and unknown field codes are
    // dropped. A lone %, an unclosed quote or a trailing backslash refuses the whole line. A URI
    // with spaces or quotes stays one argument.
    const std::tuple<const char*, const char*, std::optional<E>> cases[] = {
        {"mail --compose %u", "mailto:a@b.c", E{{"mail", "--compose", "mailto:a@b.c"}, true}},
        {"app %F", "u", E{{"app"}, false}},
        {"\"my app\" x", "", E{{"my app", "x"}, false}},
        {"%u", "", nullopt},
        {"a %% b", "", E{{"a", "%", "b"}, false}},
        {"a %", "", nullopt},
        {"\"a", "", nullopt},
        {"a\tb", "", E{{"a\tb"}, false}},
        {"a\\sb \"q\\\\\"x\\\\\\\\y\\\"\"", "", E{{"a", "b", "q\"x\\y\""}, false}},
        {"\"a\\", "", nullopt},
        {"x %u", "a b\"c", E{{"x", "a b\"c"}, true}},
        {"x \"\" y", "", E{{"x", "y"}, false}},
        {"x %é y", "", E{{"x", "y"}, false}},
    };
    for (const auto& [exec, uri, want] : cases) EXPECT_EQ(mime_apps::expanded(exec, uri), want) << exec;
    // command expands the handler's exec with the given URI.
    EXPECT_EQ((mime_apps::Handler{"h", "app"}).command("u"), (Texts{"app", "u"}));
}

TEST(ExecLines, TheMailHandlerIsWhatXdgMimeSetAndRunsAsGioOpenRunsIt) {
    TempFolder home;
    const auto out = home / "argv";
    const auto program = recorder(home, out);
    // The program path is quoted in Exec, so a path with spaces still works.
    put(home / "data/applications/org.example.Mail.desktop",
        application("\"" + program.string() + "\" --compose %u", "MimeType=x-scheme-handler/mailto;\n"));
    // A second mailto handler means the choice must come from the default that xdg-mime sets, not
    // from being the only candidate.
    put(home / "data/applications/org.example.Other.desktop",
        application(program.string() + " other %u", "MimeType=x-scheme-handler/mailto;\n"));
    // The variables point gio and xdg-mime at the temp home only. The *_DIRS point at a folder
    // that does not exist, so no system entries take part.
    const Texts environment{"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                            "XDG_DATA_HOME=" + (home / "data").string(), "XDG_DATA_DIRS=" + (home / "none").string(),
                            "XDG_CONFIG_DIRS=" + (home / "none").string(), "XDG_CURRENT_DESKTOP=velmora"};
    std::filesystem::create_directories(home / "config");
    // xdg-mime writes the default into a list under the config folder.
    const auto set = run({"xdg-mime", "default", "org.example.Mail.desktop", "x-scheme-handler/mailto"}, environment);
    ASSERT_EQ(set.status, 0) << set.output;

    const DesktopEntriesPaths apps{home / "data/applications"};
    // The lists are built from the same folders the environment names, so both sides read the same
    // files.
    const auto lists = mime_apps::lists((home / "config").string(), (home / "none").string(), apps, home.path(), "velmora");
    const auto handler = mime_apps::default_handler("x-scheme-handler/mailto", lists, apps);
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->id, "org.example.Mail.desktop");

    // gio picks a handler itself and runs it, and the recorder captures what it was given.
    const auto opened = run({"gio", "open", "mailto:a@b.c"}, environment);
    ASSERT_EQ(opened.status, 0) << opened.output;
    const auto command = handler->command("mailto:a@b.c");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->front(), program.string());
    // Everything after the program must match gio's arguments exactly, so this expansion agrees
    // with gio's.
    EXPECT_EQ(recorded(out), Texts(command->begin() + 1, command->end()));
}

TEST(Autostart, WritesEntriesThatGioLaunchRunsWithExactlyTheirArguments) {
    TempFolder home;
    const auto out = home / "argv";
    const auto program = recorder(home, out);
    // The arguments hold %, quotes, shell characters, tabs, newlines, carriage returns and an
    // empty argument, each of which Exec escaping must keep intact.
    const std::vector<Texts> commands = {
        {program.string(), "--name", "my app"},
        {program.string(), "100%", "50% off", "%u", "it's", "a$b", "a\\b", "\"q\"", "`x`"},
        {program.string(), "tab\there", "line\nfeed", "cr\rx", "", "after empty", "~/x", "a;b|c&d>e<f*g?h#i(j)"},
    };
    for (const auto& command : commands) {
        // When enabling, the returned value is true. The same entry is rewritten for each command.
        ASSERT_EQ(autostart::set(home / "config", "org.example.App", true, command, false).value(), true);
        const auto entry = home / "config/autostart/org.example.App.desktop";
        // Empty output means desktop-file-validate gave no warnings as well as no errors.
        const auto valid = run({"desktop-file-validate", entry.string()});
        EXPECT_EQ(valid.status, 0) << valid.output;
        EXPECT_EQ(valid.output, "");
        const auto launched = run({"gio", "launch", entry.string()}, {"HOME=" + home.path().string()});
        ASSERT_EQ(launched.status, 0) << launched.output;
        const auto got = recorded(out);
        ASSERT_TRUE(got);
        // gio must hand the recorder exactly the original arguments after the program.
        EXPECT_EQ(*got, Texts(command.begin() + 1, command.end()));
    }
    // After every write, no ".writing" file is left beside the entry.
    EXPECT_FALSE(std::filesystem::exists(home / "config/autostart/org.example.App.desktop.writing"));
}

TEST(Autostart, WritesTheEntryLineByLine) {
    TempFolder home;
    ASSERT_TRUE(autostart::set(home.path(), "org.example.App", true, {"/usr/bin/app", "--name", "my app"}, true));
    // Only the argument with a space is quoted. The last argument being true adds
    // DBusActivatable=true.
    EXPECT_EQ(velmora::host::testing::contents(home / "autostart/org.example.App.desktop"),
              "[Desktop Entry]\nType=Application\nName=org.example.App\nExec=/usr/bin/app --name \"my app\"\n"
              "X-XDP-Autostart=org.example.App\nDBusActivatable=true\n");
    // A backslash becomes four inside quotes because Exec quoting doubles it and string escaping
    // doubles it again. $ is escaped the same way, an empty argument becomes "", and a plain word
    // stays bare.
    EXPECT_EQ(autostart::exec_line({"a\\b", "a$b", "", "x"}), "\"a\\\\\\\\b\" \"a\\\\$b\" \"\" x");
    // Disabling removes the entry and returns false. Doing it again with no entry left still
    // succeeds.
    EXPECT_EQ(autostart::set(home.path(), "org.example.App", false, {}, false).value(), false);
    EXPECT_FALSE(std::filesystem::exists(home / "autostart/org.example.App.desktop"));
    EXPECT_EQ(autostart::set(home.path(), "org.example.App", false, {}, false).value(), false);
}

TEST(Autostart, RefusesWhatIsNoApplicationIdBeforeTouchingAnything) {
    TempFolder home;
    // Names made only of dots, a leading dot, an empty id, a slash, a space and non-ASCII
    // characters are all refused as InvalidInput.
    for (const char* id : {".", "..", ".hidden", "", "a/b", "a b", "é"}) {
        auto set = autostart::set(home / "config", id, true, {"x"}, false);
        ASSERT_FALSE(set) << id;
        EXPECT_EQ(set.error().kind, velmora::ErrorKind::InvalidInput);
    }
    EXPECT_EQ(autostart::set(home / "config", "a/b", true, {"x"}, false).error().message,
              "\"a/b\" is not an application id");
    // The config folder was never created, so every check runs before any file work.
    EXPECT_FALSE(std::filesystem::exists(home / "config"));
    // Dots inside an id are accepted.
    EXPECT_TRUE(autostart::set(home / "config", "a..b", true, {"x"}, false));
}

}  // namespace

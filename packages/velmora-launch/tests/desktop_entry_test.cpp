// A web app's desktop entry: its stem, its exact text and the installed-from address in it.
#include <map>

#include <gtest/gtest.h>

#include "velmora/launch/desktop_entry.hpp"
#include "velmora/launch/install_app.hpp"

namespace velmora::launch {
namespace {

using namespace desktop_entry;

// The stem lowercases the host and turns each run of characters other than letters, digits and
// dots into one '-'. It drops the query, the fragment and any trailing separator, so
// 'Web.H:8443/a_b/c/?x=1#y' gives 'web.h-8443-a-b-c'.
TEST(DesktopEntry, TheStemIsTheStartAddressInWords) {
    EXPECT_EQ(file_stem("https://Web.H:8443/a_b/c/?x=1#y"), "velmora-app-web.h-8443-a-b-c");
    EXPECT_EQ(file_stem("https://H/"), "velmora-app-h");
    // '-' and '_' map alike, so these two addresses share one stem and so one entry file.
    EXPECT_EQ(file_stem("https://h/a-b"), file_stem("https://h/a_b"));
    // A scheme with nothing after it still yields the bare prefix.
    EXPECT_EQ(file_stem("https://"), "velmora-app-");
    EXPECT_EQ(file_stem("h/x"), "velmora-app-h-x");
    // The non-ASCII bytes vanish, and the '/~' between them and 'u' collapses into a single '-'.
    EXPECT_EQ(file_stem("https://h/caf\xc3\xa9/~u@x%20y"), "velmora-app-h-caf-u-x-20y");
}

TEST(DesktopEntry, TheEntryIsExactlyItsLines) {
    // With no icon there is no Icon line. The tab in the name is written as the two characters
    // backslash and t, and the address is quoted in Exec.
    EXPECT_EQ(desktop_entry::desktop_entry("Mail\tBox", "https://h/app/", std::nullopt, "http://h"),
              "[Desktop Entry]\nType=Application\nName=Mail\\tBox\nExec=velmora open-app \"https://h/app/\"\n"
              "X-Velmora-Installed-From=http://h\n");
    // In Exec, '%' is doubled and each of $, " and ` is preceded by two backslashes in the file
    // text. The newline in the installed-from value is written as backslash-n.
    EXPECT_EQ(desktop_entry::desktop_entry("M", "https://h/?q=%20&a=$b\"`", std::string("/d/velmora/app-icons/i.png"), "https://h\n"),
              "[Desktop Entry]\nType=Application\nName=M\nIcon=/d/velmora/app-icons/i.png\n"
              "Exec=velmora open-app \"https://h/?q=%%20&a=\\\\$b\\\\\"\\\\`\"\n"
              "X-Velmora-Installed-From=https://h\\n\n");
}

TEST(DesktopEntry, TheInstalledFromAddressReadsBackAsWritten) {
    // Backslash, tab, newline and carriage return all survive a write and a read unchanged.
    for (const std::string written : {"https://h/a\\b", "http://h/\tx\ny\r", "https://h/\\"}) {
        EXPECT_EQ(installed_from(desktop_entry::desktop_entry("n", "https://h/", std::nullopt, written)), written);
    }
    // Two backslashes in the file read back as one.
    EXPECT_EQ(installed_from("X-Velmora-Installed-From=https://h/a\\\\b\n"), "https://h/a\\b");
    // Only the first matching line counts, and the carriage return of a CRLF ending is not part of
    // the value.
    EXPECT_EQ(installed_from("a=b\r\nX-Velmora-Installed-From=one\r\nX-Velmora-Installed-From=two\n"), "one");
    // A carriage return with no newline after it stays in the value.
    EXPECT_EQ(installed_from("X-Velmora-Installed-From=end\r"), "end\r");
    // The key must start its line and match in case, so neither line here counts.
    EXPECT_EQ(installed_from(" X-Velmora-Installed-From=a\nx-velmora-installed-from=b\n"), std::nullopt);
}

TEST(DesktopEntry, FilesLieUnderTheDataHome) {
    const auto lookup = [](std::map<std::string, std::string> vars) {
        return [vars](const std::string& name) -> std::optional<std::string> {
            const auto found = vars.find(name);
            if (found == vars.end()) return std::nullopt;
            return found->second;
        };
    };
    // Without XDG_DATA_HOME the data home is HOME/.local/share. A relative or empty XDG_DATA_HOME
    // is ignored the same way, and a relative HOME gives no data home at all.
    EXPECT_EQ(data_home(lookup({{"HOME", "/home/ann"}})), "/home/ann/.local/share");
    EXPECT_EQ(data_home(lookup({{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data"}})), "/data");
    EXPECT_EQ(data_home(lookup({{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "relative/dir"}})), "/home/ann/.local/share");
    EXPECT_EQ(data_home(lookup({{"HOME", "/home/ann"}, {"XDG_DATA_HOME", ""}})), "/home/ann/.local/share");
    EXPECT_EQ(data_home(lookup({{"HOME", "ann"}})), std::nullopt);
    const std::string stem = file_stem("https://H/mail/");
    EXPECT_EQ(entry_path("/home/ann/.local/share", stem),
              "/home/ann/.local/share/applications/velmora-app-h-mail.desktop");
    // The trailing slash on the data home is not doubled in the joined path.
    EXPECT_EQ(icon_path("/home/ann/.local/share/", stem, false),
              "/home/ann/.local/share/velmora/app-icons/velmora-app-h-mail.png");
}

}  // namespace
}  // namespace velmora::launch

// install-app and uninstall-app as a user runs them, against a site on loopback.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "program.hpp"
#include "velmora/launch/install_app.hpp"
#include "velmora/launch/uninstall_app.hpp"

namespace velmora::launch {
namespace {

using testing::velmora;

// The loopback site of fixtures/site.py, stopped by its process id.
class Site {
public:
    // The site prints its port as the first line on stdout, read here byte by byte up to the
    // newline. The write end is closed in the parent so that the read sees end of file if the
    // child exits without a line. On failure root_ stays empty, so at() returns only the path.
    Site() {
        int out[2];
        // abort rather than a gtest assertion, since this runs in a constructor.
        if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
        const std::string script = std::string(VELMORA_SOURCE_DIR) + "/packages/velmora-launch/tests/fixtures/site.py";
        const std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
        velmora::testing::ChildOptions options{.environment = &environment};
        options.files.dup2(out[1], STDOUT_FILENO);
        pid_ = velmora::testing::spawn_child({"/usr/bin/python3", script}, options);
        ::close(out[1]);
        std::string line;
        char c;
        while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (pid_ <= 0 || line.empty()) {
            ADD_FAILURE() << "the site did not start";
            return;
        }
        root_ = "http://127.0.0.1:" + line;
        port_ = line;
    }
    // SIGTERM, then waitpid retried while it is interrupted, so the site is reaped before the test
    // ends.
    ~Site() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    // The address of a path on the site.
    std::string at(const std::string& path) const { return root_ + path; }
    const std::string& port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::string root_;
    std::string port_;
};

class InstallApp : public ::testing::Test {
protected:
    // Runs the command with HOME inside the scratch folder and the scratch folder as the working
    // directory; XDG_DATA_HOME is unset, so data falls back to HOME/.local/share.
    testing::Ran velmora_here(std::vector<std::string> arguments) {
        return velmora(std::move(arguments), {"PATH=/usr/bin:/bin", "HOME=" + home}, scratch.path());
    }

    // Order matters: scratch must exist before home is derived from it, and data is built from
    // home.
    testing::Scratch scratch;
    Site site;
    std::string home = scratch.at("home");
    std::string data = home + "/.local/share";
};

TEST_F(InstallApp, WritesTheEntryAndTheIconAndPrintsOnlyTheEntry) {
    const testing::Ran ran = velmora_here({"install-app", site.at("/")});
    const std::string stem = "velmora-app-127.0.0.1-" + site.port() + "-site-mail";
    const std::string entry = data + "/applications/" + stem + ".desktop";
    const std::string icon = data + "/velmora/app-icons/" + stem + ".png";
    // Checked first, and as an ASSERT, so that a failing run shows its message instead of a pile
    // of file mismatches.
    ASSERT_EQ(ran.err, "");
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, entry + "\n");
    EXPECT_EQ(testing::contents(entry), "[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Loop Mail\n"
                                        "Icon=" + icon + "\n"
                                        "Exec=velmora open-app \"" + site.at("/site/mail/") + "\"\n"
                                        "X-Velmora-Installed-From=" + site.at("/") + "\n");
    EXPECT_EQ(testing::contents(icon), "\x89PNG\r\n\x1a\nnot really a picture\n");

    // The written entry must also pass the system's desktop-file-validate with no errors reported.
    const testing::Ran valid = testing::run({"/usr/bin/desktop-file-validate", entry}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out.find("error"), std::string::npos) << valid.out;
}

TEST_F(InstallApp, RefusesWhatCannotBeFetchedOrStartsElsewhere) {
    const testing::Ran missing = velmora_here({"install-app", site.at("/missing")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "velmora: cannot fetch " + site.at("/missing") +
                               ": curl: (22) The requested URL returned error: 404\n");

    const testing::Ran foreign = velmora_here({"install-app", site.at("/foreign/")});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.err, "velmora: the manifest's start_url, http://localhost:" + site.port() +
                               "/, is on another site than " + site.at("/foreign/") + ", which linked it\n");

    // A redirect out of the web does not reach the file it names.
    const testing::Ran evil = velmora_here({"install-app", site.at("/evil/")});
    EXPECT_EQ(evil.status, 1);
    EXPECT_TRUE(evil.err.starts_with("velmora: cannot fetch " + site.at("/evil/") + ": curl: (1)")) << evil.err;

    const testing::Ran not_web = velmora_here({"install-app", "h.org"});
    EXPECT_EQ(not_web.err, "velmora: h.org is not a web address: it should start with https:// or http://\n");
    // A refused address writes nothing, not even the data folder.
    EXPECT_FALSE(std::filesystem::exists(data));

    // A relative HOME is treated as if HOME were unset.
    const testing::Ran homeless = velmora({"install-app", site.at("/")}, {"PATH=/usr/bin:/bin", "HOME=relative"});
    EXPECT_EQ(homeless.err, "velmora: nowhere to install apps -- neither XDG_DATA_HOME nor HOME is set\n");
}

// Either address removes the same two files, in the same order. An extra trailing slash is not
// normalised, so it matches nothing, and a second uninstall after a removal fails with status 1.
TEST_F(InstallApp, UninstallsByTheStartAddressOrTheInstalledFromAddress) {
    const std::string stem = "velmora-app-127.0.0.1-" + site.port() + "-site-mail";
    const std::string removed = "removed " + data + "/applications/" + stem + ".desktop\nremoved " + data +
                                "/velmora/app-icons/" + stem + ".png\n";

    ASSERT_EQ(velmora_here({"install-app", site.at("/")}).status, 0);
    const testing::Ran by_start = velmora_here({"uninstall-app", site.at("/site/mail/")});
    EXPECT_EQ(by_start.status, 0);
    EXPECT_EQ(by_start.out, removed);

    ASSERT_EQ(velmora_here({"install-app", site.at("/")}).status, 0);
    const testing::Ran extra_slash = velmora_here({"uninstall-app", site.at("//")});
    EXPECT_EQ(extra_slash.status, 1);
    EXPECT_EQ(extra_slash.err, "velmora: no app is installed from or opens " + site.at("//") +
                                   ". For an app installed before uninstall-app, give the address after `velmora "
                                   "open-app` in its desktop entry.\n");
    const testing::Ran by_origin = velmora_here({"uninstall-app", site.at("/")});
    EXPECT_EQ(by_origin.status, 0);
    EXPECT_EQ(by_origin.out, removed);
    EXPECT_EQ(velmora_here({"uninstall-app", site.at("/")}).status, 1);
}

// The installer's order with a fetch of the test's own: nothing is written before the last
// fetch succeeded, and an app without an icon has five lines.
TEST(InstallAppSteps, AnIconThatCannotBeFetchedInstallsNothing) {
    // Any address missing from the map fails with "gone". h's manifest names an icon that is not
    // there, while p's names none.
    testing::Scratch scratch;
    const std::map<std::string, Fetched> pages{
        {"https://h/", {"https://h/", "<link rel=manifest href=m.json>"}},
        {"https://h/m.json", {"https://h/m.json", R"({"name":"H","icons":[{"src":"i.svg"}]})"}},
        {"https://p/", {"https://p/", "<link rel=manifest href=m.json>"}},
        {"https://p/m.json", {"https://p/m.json", R"({"name":"P"})"}},
    };
    const Fetch fetch = [&](const std::string& address) -> Result<Fetched, std::string> {
        const auto found = pages.find(address);
        if (found == pages.end()) return fail(std::string("gone"));
        return found->second;
    };
    // The failed icon fetch leaves the folder empty, so nothing is written before every fetch has
    // succeeded.
    EXPECT_EQ(install_app("https://h/", scratch.path(), fetch).error().message(), "cannot fetch https://h/i.svg: gone");
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));

    auto entry = install_app("https://p/", scratch.path(), fetch);
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(testing::contents(*entry), "[Desktop Entry]\nType=Application\nName=P\n"
                                         "Exec=velmora open-app \"https://p/\"\nX-Velmora-Installed-From=https://p/\n");

    // The scratch folder is made read-only so that creating data/applications fails; the access
    // check skips this when the process can write anyway.
    std::filesystem::permissions(scratch.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::access(scratch.path().c_str(), W_OK) != 0) {  // root writes anyway
        EXPECT_EQ(install_app("https://p/", scratch.at("data"), fetch).error().message(),
                  "cannot write " + scratch.at("data/applications") + ": Permission denied (os error 13)");
    }
    // Write permission comes back so that the scratch folder can be removed afterwards.
    std::filesystem::permissions(scratch.path(), std::filesystem::perms::owner_all);
}

// Entries go in name order, b before c, and each entry's icon follows it. other.desktop has the
// same origin but lacks the velmora-app- prefix, so it stays.
TEST(UninstallAppSteps, EntriesOfTheSameOriginAreRemovedInOrderAndUnreadableOnesStopTheScan) {
    testing::Scratch scratch;
    const std::string apps = scratch.at("applications");
    scratch.put("applications/velmora-app-c.desktop", "X-Velmora-Installed-From=https://a/\n");
    scratch.put("applications/velmora-app-b.desktop", "X-Velmora-Installed-From=https://a/\n");
    scratch.put("applications/other.desktop", "X-Velmora-Installed-From=https://a/\n");
    scratch.put("velmora/app-icons/velmora-app-b.svg", "");
    auto removed = uninstall_app("https://a/", scratch.path());
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, (std::vector<std::string>{apps + "/velmora-app-b.desktop",
                                                  scratch.at("velmora/app-icons/velmora-app-b.svg"),
                                                  apps + "/velmora-app-c.desktop"}));
    EXPECT_TRUE(std::filesystem::exists(apps + "/other.desktop"));

    // An entry whose contents are not UTF-8 makes the whole scan fail, with its path in the
    // message.
    scratch.put("applications/velmora-app-x.desktop", "X-Velmora-Installed-From=caf\xe9\n");
    EXPECT_EQ(uninstall_app("https://a/", scratch.path()).error().message(),
              "cannot read " + apps + "/velmora-app-x.desktop: stream did not contain valid UTF-8");
    // An icon left without its entry goes by the stem alone.
    scratch.put("velmora/app-icons/velmora-app-x.png", "");
    EXPECT_EQ(*uninstall_app("https://x", scratch.path()),
              (std::vector<std::string>{apps + "/velmora-app-x.desktop", scratch.at("velmora/app-icons/velmora-app-x.png")}));
}

}  // namespace
}  // namespace velmora::launch

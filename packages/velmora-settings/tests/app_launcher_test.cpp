// velmora-settings and velmora-history as installed: copies beside a launcher of the test's
// own that notes how it was started.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "program.hpp"

namespace velmora::launch::testing {
namespace {

namespace fs = std::filesystem;

const fs::perms runnable = fs::perms::owner_all;

// A prefix in a scratch folder: the program in bin/, beside a `velmora` of the test's choice.
struct Installed {
    explicit Installed(const std::string& program) : name(fs::path(program).filename().string()) {
        fs::create_directories(scratch.at("bin"));
        fs::copy_file(program, scratch.at("bin/" + name));
        fs::permissions(scratch.at("bin/" + name), runnable);
    }
    // A `velmora` that writes its arguments, working folder and $MARK, one a line, and exits 7.
    void noting_launcher() const {
        scratch.put("bin/velmora",
                    "#!/bin/sh\n{ for a in \"$@\"; do echo \"$a\"; done; pwd; echo \"$MARK\"; } > \"$0.noted\"\nexit 7\n",
                    runnable);
    }
    std::string noted() const { return contents(scratch.at("bin/velmora.noted")); }
    void module_installed(const std::string& app) const {
        scratch.put("libexec/velmora/app-modules/" + app + "/" + app + ".js", "export default function main() {}\n");
    }
    Ran run(const std::vector<std::string>& environment, const std::string& path = "") const {
        return testing::run({path.empty() ? scratch.at("bin/" + name) : path}, environment, scratch.path());
    }
    std::string real() const { return fs::canonical(scratch.path()).string(); }

    Scratch scratch;
    std::string name;
};

TEST(AppLauncher, BecomesTheLauncherBesideItWithTheModulesScript) {
    const struct {
        std::string program;
        std::string app;
    } programs[] = {{VELMORA_SETTINGS_PROGRAM, "settings"}, {VELMORA_HISTORY_PROGRAM, "history"}};
    for (const auto& p : programs) {
        Installed installed(p.program);
        installed.noting_launcher();
        // Named by the variable: taken as it is, whether or not it is there.
        Ran ran = installed.run({"VELMORA_APP_MODULES=/opt/m", "MARK=kept"});
        EXPECT_EQ(ran.status, 7) << ran.err;
        EXPECT_EQ(installed.noted(),
                  "run-app\n/opt/m/" + p.app + "/" + p.app + ".js\n" + installed.scratch.path() + "\nkept\n");

        // Else under the prefix, which is found from the real file when started through a link.
        installed.module_installed(p.app);
        fs::create_directories(installed.scratch.at("links"));
        fs::create_symlink(installed.scratch.at("bin/" + installed.name), installed.scratch.at("links/" + installed.name));
        for (const std::string empty_or_unset : {"VELMORA_APP_MODULES=", "MARK="}) {
            ran = installed.run({empty_or_unset}, installed.scratch.at("links/" + installed.name));
            EXPECT_EQ(ran.status, 7) << ran.err;
            EXPECT_EQ(installed.noted(), "run-app\n" + installed.real() + "/libexec/velmora/app-modules/" + p.app + "/" +
                                             p.app + ".js\n" + installed.scratch.path() + "\n\n");
        }
    }
}

TEST(AppLauncher, AMissingModuleOrLauncherIsOneLineAndStatusOne) {
    Installed settings(VELMORA_SETTINGS_PROGRAM);
    settings.noting_launcher();
    for (const std::string empty_or_unset : {"VELMORA_APP_MODULES=", "MARK="}) {
        const Ran ran = settings.run({empty_or_unset});
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err, "velmora-settings: no app of Velmora's by that name at " + settings.real() +
                               "/libexec/velmora/app-modules/settings, and VELMORA_APP_MODULES is not set. The "
                               "components ship beside `velmora`; set VELMORA_APP_MODULES to point at one built "
                               "somewhere else.\n");
    }

    Installed history(VELMORA_HISTORY_PROGRAM);
    const Ran ran = history.run({"VELMORA_APP_MODULES=/opt/m"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "velmora-history: could not run " + history.real() +
                           "/bin/velmora: No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace velmora::launch::testing

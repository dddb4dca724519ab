// velmora-settings installed beside the real launcher, opening its app in a running desktop.
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "running_desktop.hpp"

namespace velmora::launch::testing {
namespace {

namespace fs = std::filesystem;

TEST(AppLauncher, ThroughTheRealLauncherTheDesktopRunsTheApp) {
    RunningDesktop desktop;
    desktop.start({example_shell()});
    ASSERT_TRUE(desktop.up()) << desktop.out() << desktop.err();

    TempFolder prefix;
    const std::string real = fs::canonical(prefix.path()).string();
    fs::create_directories(prefix.at("bin"));
    fs::copy_file(VELMORA_SETTINGS_PROGRAM, prefix.at("bin/velmora-settings"));
    fs::create_symlink(VELMORA_PROGRAM, prefix.at("bin/velmora"));
    fs::create_directories(prefix.at("libexec/velmora/app-modules"));
    fs::copy(source("packages/velmora-settings/app-modules/settings"), prefix.at("libexec/velmora/app-modules/settings"));

    const std::string socket = desktop.folder().at("runtime") + "/velmora-ipc." + std::to_string(desktop.pid()) + ".sock";
    const pid_t pid = spawn_program({prefix.at("bin/velmora-settings")}, {"VELMORA_SOCK=" + socket},
                                    {.output_file = prefix.at("settings.log")});
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << contents(prefix.at("settings.log"));

    ASSERT_TRUE(eventually([&] { return desktop.engine_records("run_app").size() == 1; })) << desktop.err();
    const auto records = desktop.engine_records("run_app");
    const json::Value* line = records[0].find("line");
    ASSERT_TRUE(line && line->kind() == json::Value::Kind::String);
    EXPECT_EQ(line->as_string(), R"({"type":"run_app","version":1,"root":")" + real +
                                     R"(/libexec/velmora/app-modules/settings","module":"settings.js"})");
}

}  // namespace
}  // namespace velmora::launch::testing

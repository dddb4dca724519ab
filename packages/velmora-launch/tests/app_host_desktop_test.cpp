// The app host on a whole desktop (the launcher, the real compositor, the stand-in engine and
// its shell page) with a JSON configuration: checked writes refused in the compositor's and
// the shell's words, an accepted theme that reaches the page, and browser data that goes to
// the engine and comes back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "driven_host.hpp"
#include "running_desktop.hpp"
#include "velmora/launch/control_socket.hpp"

namespace velmora::launch::testing {
namespace {

using namespace std::chrono_literals;

// Builds one write request for the config file as a JSON line. The id is echoed in the answer,
// which is how `line_with` picks out the reply to this request.
std::string write_config(const std::string& text, int id) {
    return json::to_string(json::Value(
        json::Object{{"type", "write"}, {"file", "config"}, {"text", json::Value(text)}, {"id", json::Value(id)}}));
}

TEST(AppHostDesktop, SettingsWritesAreCheckedAndBrowserDataReachesTheEngine) {
    RunningDesktop desktop;
    // The desktop later names this exact path as its config file in the settings_files answer.
    const std::string config = desktop.folder().at("config") + "/velmora/velmora.json";
    const std::string before = R"({"theme":{"mode":"dark"}})";
    std::filesystem::create_directories(desktop.folder().at("config") + "/velmora");
    // Seeds a known text so that each refused write can be checked to leave the file byte for byte
    // as it was.
    put(config, before);
    desktop.start({example_shell()});
    ASSERT_TRUE(desktop.up()) << desktop.out() << desktop.err();
    // The socket name carries the desktop's pid, so it can only be built after the desktop has
    // started.
    const std::string socket =
        desktop.folder().at("runtime") + "/velmora-ipc." + std::to_string(desktop.pid()) + ".sock";

    // The served shell declares its options beside its module.
    auto files = control_socket::ask(socket, control::requests::SettingsFiles{}, 10s);
    ASSERT_TRUE(files);
    const auto* named = std::get_if<control::responses::SettingsFiles>(&*files);
    ASSERT_TRUE(named && named->files.options && named->files.config);
    EXPECT_EQ(named->files.config->string(), config);
    // The declaration bounds dock.size to 16..128. The refused write of size 8 below depends on
    // this minimum.
    put(named->files.options->string(),
        R"({"dock":{"kind":"group","options":{"size":{"kind":"number","min":16,"max":128}}}})");

    // The host finds the desktop only through VELMORA_SOCK. HOME points into the test's folder.
    DrivenHost host({"VELMORA_SOCK=" + socket, "HOME=" + desktop.folder().at("home")});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.say(R"({"type":"read","id":0})"));
    const auto read = host.line_with(R"("id":0)");
    ASSERT_TRUE(read);
    // The read answer carries options.json as its text inside a JSON string, so the test looks for
    // the escaped form beginning with `{\"dock\"`.
    EXPECT_NE(read->find(R"("options":"{\"dock\")"), std::string::npos) << *read;

    // `Idle` with a capital letter is not among the compositor's fields. The refusal passes on the
    // compositor's own parse error, and its column 7 points just past `{"Idle"`.
    ASSERT_TRUE(host.say(write_config(R"({"Idle":1})", 1)));
    EXPECT_EQ(host.line_with(R"("id":1)"),
              R"({"id":1,"type":"refused","why":"the compositor would refuse this: invalid config syntax: unknown field `Idle`, expected one of `extensions`, `files`, `idle`, `input`, `lock`, `lockdown`, `output`, `startup`, `theme`, `shell`, `shell_options`, `$schema` at line 1 column 7"})");
    ASSERT_TRUE(host.say(write_config(R"({"shell_options":{"dock":{"size":8}}})", 2)));
    EXPECT_EQ(host.line_with(R"("id":2)"),
              R"({"id":2,"type":"refused","why":"the shell would drop these options: dock.size: 8 is below 16"})");
    // Neither refusal may touch the file on disk.
    EXPECT_EQ(contents(config), before);

    ASSERT_TRUE(host.say(write_config(R"({"theme":{"mode":"light"}})", 3)));
    EXPECT_EQ(host.line_with(R"("id":3)"), R"({"id":3,"type":"written"})");
    EXPECT_EQ(contents(config), R"({"theme":{"mode":"light"}})");
    // The host hears its own write; the compositor reloads and tells the shell page.
    EXPECT_TRUE(host.line_with(R"({"type":"changed"})"));
    // The reload reaches the page asynchronously, so this polls the engine's page_theme records
    // until one carries the light theme.
    EXPECT_TRUE(eventually([&] {
        for (const auto& record : desktop.engine_records("page_theme"))
            if (record.find("theme") && record.find("theme")->as_string() == "light") return true;
        return false;
    })) << contents(desktop.folder().at("engine.log"));

    // An editor's save is heard as well.
    const std::size_t heard = host.lines().size();
    // The substitution changes no text. What matters is that sed's in-place save replaces the
    // file, and that this is still heard as a change.
    const pid_t sed = spawn_program({"sed", "-i", "s/light/light/", config}, {});
    ASSERT_GT(sed, 0);
    ::waitpid(sed, nullptr, 0);
    EXPECT_TRUE(host.line_with(R"({"type":"changed"})", heard));

    ASSERT_TRUE(host.say(
        R"({"type":"set_site_permission","id":4,"site":{"origin":"https://a.test","permission":"camera","setting":"block"}})"));
    EXPECT_EQ(host.line_with(R"("id":4)"), R"({"id":4,"type":"stored"})");
    ASSERT_TRUE(host.say(R"({"type":"site_permissions","id":5})"));
    const auto permissions = host.line_with(R"("id":5)");
    ASSERT_TRUE(permissions);
    EXPECT_NE(permissions->find(R"("sites":[{"origin":"https://a.test","permission":"camera","setting":"block"}])"),
              std::string::npos)
        << *permissions;
    // The stored permission must also have been relayed. Some command record in the engine log has
    // to carry a line naming both `set_site_permission` and the origin.
    bool relayed = false;
    for (const auto& record : desktop.engine_records("command")) {
        const json::Value* line = record.find("line");
        relayed = relayed || (line && line->as_string().find("\"set_site_permission\"") != std::string::npos &&
                              line->as_string().find("https://a.test") != std::string::npos);
    }
    EXPECT_TRUE(relayed) << contents(desktop.folder().at("engine.log"));
    // The host must end with exit status 0.
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace velmora::launch::testing

// The compositor program as the launcher starts it: what it publishes, what its clients see,
// and how start-up ends when it cannot go on.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/running_compositor.hpp"
#include "velmora/config/config.hpp"

namespace velmora::compositor {
namespace {

using testing::contents;
using testing::globals_in;
using testing::put;
using testing::RunningCompositor;
using testing::run_program;
using testing::TempFolder;

// The exact list, in order, that wayland-info must report on both the app display and the chrome
// display.
const std::vector<std::string> every_global = {
    "wp_viewporter",
    "wp_presentation",
    "wp_fractional_scale_manager_v1",
    "wp_single_pixel_buffer_manager_v1",
    "wp_content_type_manager_v1",
    "zwp_idle_inhibit_manager_v1",
    "zxdg_exporter_v1",
    "zxdg_exporter_v2",
    "ext_output_image_capture_source_manager_v1",
    "ext_image_copy_capture_manager_v1",
    "zwlr_screencopy_manager_v1",
    "velmora_anchor_manager_v1",
    "wl_data_device_manager",
    "zwp_primary_selection_device_manager_v1",
    "ext_data_control_manager_v1",
    "zwlr_data_control_manager_v1",
    "wp_security_context_manager_v1",
    "wl_seat",
    "zxdg_output_manager_v1",
    "wl_output",
    "wl_compositor",
    "wl_subcompositor",
    "xdg_wm_base",
    "xdg_activation_v1",
    "zxdg_decoration_manager_v1",
    "org_kde_kwin_server_decoration_manager",
    "zwp_keyboard_shortcuts_inhibit_manager_v1",
    "wl_shm",
    "wp_cursor_shape_manager_v1",
};

// The interfaces in the order wayland-info lists them.
std::vector<std::string> listed_by_wayland_info(const std::string& report) {
    std::vector<std::string> listed;
    std::size_t at = 0;
    // Each match starts a new search just past the previous name. For example, "interface:
    // 'wl_shm', version: 1" yields wl_shm.
    while ((at = report.find("interface: '", at)) != std::string::npos) {
        // Skips the 12 characters of "interface: '" so that at points to the first letter of the
        // name.
        at += 12;
        const std::size_t end = report.find('\'', at);
        listed.push_back(report.substr(at, end - at));
        at = end;
    }
    return listed;
}

TEST(CompositorProgram, PublishesTheSessionAndServesEveryGlobalOnBothDisplays) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    // No extra arguments, so no config file is given; the DEBUG line below depends on that.
    compositor.start({});
    ASSERT_TRUE(compositor.published()) << compositor.log();

    // The session file must match byte for byte: the protocol number, the chrome socket path and
    // both display names.
    EXPECT_EQ(contents(compositor.session_path()),
              "{\n"
              "  \"protocol\": 1,\n"
              "  \"chrome_socket\": \"" + compositor.chrome_socket() + "\",\n"
              "  \"wayland_display\": \"wayland-1\",\n"
              "  \"chrome_wayland_display\": \"wayland-1-chrome\"\n"
              "}");
    EXPECT_TRUE(std::filesystem::exists(compositor.chrome_socket()));

    // Both displays are expected to offer the same globals, in the same order.
    for (const std::string display : {"wayland-1", "wayland-1-chrome"}) {
        const auto ran = run_program({"wayland-info"}, compositor.client_environment(display));
        EXPECT_EQ(ran.status, 0) << display << "\n" << ran.output;
        EXPECT_EQ(listed_by_wayland_info(ran.output), every_global) << display;
    }
    const std::string log = compositor.log();
    // Each display is announced in the log with its own wording, so the launcher's log says which
    // one apps use and which one the chrome uses.
    EXPECT_NE(log.find(" INFO velmora_compositor: velmora-compositor: apps connect here (WAYLAND_DISPLAY) "
                       "display=\"wayland-1\"\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" INFO velmora_compositor: velmora-compositor: the chrome connects here (WAYLAND_DISPLAY) "
                       "display=\"wayland-1-chrome\"\n"),
              std::string::npos);
    EXPECT_NE(log.find("DEBUG velmora_compositor: no config file, so the desktop is fixed for this run"),
              std::string::npos);
    // Publishing and serving clients must leave the compositor running.
    EXPECT_TRUE(compositor.running());
}

TEST(CompositorProgram, OutputThatNobodyReadsDoesNotEndIt) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    // The compositor's output goes to a pipe that nobody reads, so any write it makes there fails.
    compositor.write_to_a_closed_pipe();
    compositor.start({});
    ASSERT_TRUE(compositor.published());
    // Each client is logged.
    EXPECT_EQ(run_program({"wayland-info"}, compositor.client_environment()).status, 0);
    // A second client means another logged line into the closed pipe after the first one has
    // already failed.
    EXPECT_EQ(run_program({"wayland-info"}, compositor.client_environment()).status, 0);
    EXPECT_TRUE(compositor.running());
}

TEST(CompositorProgram, TakesTheNextNameWhileAnotherCompositorHoldsOne) {
    TempFolder folder;
    RunningCompositor first(folder);
    first.start({});
    ASSERT_TRUE(first.published());
    // Removing the first compositor's session file lets the second publish at the same path. The
    // wayland-1 socket is still held, so the second must move on to wayland-2.
    std::filesystem::remove(first.session_path());
    RunningCompositor second(folder);
    second.start({});
    ASSERT_TRUE(second.published()) << second.log();
    EXPECT_NE(contents(second.session_path()).find("\"wayland_display\": \"wayland-2\""), std::string::npos);
    // Taking the next name must not disturb the first compositor, which keeps serving wayland-1.
    EXPECT_EQ(run_program({"wayland-info"}, first.client_environment("wayland-1")).status, 0);
}

// One way start-up is refused: the arguments given, and the config text to write before starting.
struct Refusal {
    std::string name;
    std::vector<std::string> arguments;
    std::string config;  // written to config.json when not empty
};

TEST(CompositorProgram, StartUpThatCannotGoOnEndsWithOneLineAndStatusOne) {
    TempFolder folder;
    const std::string config = folder.at("config.json");
    const std::string missing = folder.at("missing.json");
    // Neither hangs start-up: only a regular file is read, and only so far.
    const std::string fifo = folder.at("fifo.json");
    // A FIFO has no writer here, so a read that opened it and waited would never return.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The expected text for a config the library rejects is whatever Config::load reports for the
    // same path. The test therefore follows the library's own wording.
    const auto config_error = [](const std::string& path) {
        auto loaded = config::Config::load(path);
        return loaded ? std::string("(it loaded)") : loaded.error().text();
    };
    // An empty expected message means it is taken from config_error instead.
    const std::vector<std::pair<Refusal, std::string>> cases = {
        {{"no chrome socket", {"--session", folder.at("session.json")}, ""}, "--chrome-socket is required"},
        {{"unreadable config", {"--config", missing}, ""}, ""},
        {{"malformed config", {"--config", config}, "{\"input\": "}, ""},
        {{"invalid config", {"--config", config}, "{\"output\": {\"max_scale\": \"two\"}}"}, ""},
        {{"a FIFO for a config", {"--config", fifo}, ""}, "could not read config file " + fifo + ": not a regular file"},
        {{"a device for a config", {"--config", "/dev/zero"}, ""},
         "could not read config file /dev/zero: not a regular file"},
    };
    for (const auto& [refusal, fixed_message] : cases) {
        SCOPED_TRACE(refusal.name);
        // The malformed and invalid cases overwrite the same config.json. missing.json is never
        // created.
        if (!refusal.config.empty()) put(config, refusal.config);
        // arguments[1] is the path that follows --config.
        const std::string message = fixed_message.empty() ? config_error(refusal.arguments[1]) : fixed_message;
        RunningCompositor compositor(folder);
        std::vector<std::string> arguments = refusal.arguments;
        // Only the chrome socket case keeps its own arguments; every other case gets a valid
        // session and chrome socket, so its config is the only thing that is wrong.
        if (refusal.name != "no chrome socket") {
            arguments.insert(arguments.begin(),
                             {"--session", compositor.session_path(), "--chrome-socket", compositor.chrome_socket()});
        }
        compositor.start(arguments, {}, true);
        // Each refusal must end with status 1 and a log of exactly one line with the program's
        // prefix.
        EXPECT_EQ(compositor.wait(), 1);
        EXPECT_EQ(compositor.log(), "velmora-compositor: " + message + "\n");
        // Nothing may be published or bound before the refusal: no session file and an empty
        // runtime directory.
        EXPECT_FALSE(std::filesystem::exists(compositor.session_path()));
        EXPECT_TRUE(std::filesystem::is_empty(compositor.runtime_dir())) << "nothing is bound";
        // The next case gets a fresh RunningCompositor in the same folder, so the log file is
        // removed first.
        std::filesystem::remove(folder.at("log"));
    }
}

// What start-up only warns about, in the order of its steps and each once: the display
// vendors are read before the lock's PAM service, and a missing home is said once.
TEST(CompositorProgram, StartUpWarnsInTheOrderOfItsStepsAndOnce) {
    TempFolder folder;
    const std::string no_vendors = folder.at("pnp.ids");
    // An empty vendor table, reached through VELMORA_PNP_IDS, brings out the warning about EDID
    // names.
    put(no_vendors, "");
    const std::string pam_folder = folder.at("pam.d");
    // An empty PAM folder has no service file for the lock, which brings out the locking warning.
    std::filesystem::create_directory(pam_folder);
    RunningCompositor compositor(folder);
    compositor.without_home();
    // Leaving out --engine-socket brings out the first warning, and without_home brings out the
    // HOME error.
    compositor.start({"--pam-confdir", pam_folder}, {"VELMORA_PNP_IDS=" + no_vendors});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    const std::vector<std::string> in_order = {
        "WARN velmora_compositor: no --engine-socket, so no client window will be shown",
        "WARN velmora_compositor: monitors will be named the way their EDID spells them",
        "this desktop locks, and cannot be unlocked until the file is added",
        "ERROR velmora_compositor: no HOME in the environment, so there is no home to index",
    };
    const std::string log = compositor.log();
    // Each line must be found at or after the position of the line before it, so the list is
    // checked in order.
    std::size_t after = 0;
    for (const std::string& line : in_order) {
        SCOPED_TRACE(line);
        const std::size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_GE(at, after) << log;
        // A second search starting just past the match must find nothing, which proves the whole
        // line appears once.
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said once\n" << log;
        after = at;
    }
    // The shorter phrase is checked across the whole log, so the point is also said only once
    // under any other prefix or level.
    EXPECT_EQ(log.find("there is no home to index"), log.rfind("there is no home to index")) << log;
}

// The sandbox client's "globals" as the user nobody: its output and whether it succeeded.
testing::Ran as_nobody(const RunningCompositor& compositor, const std::string& display) {
    TempFolder out;
    const std::string output_path = out.at("output");
    const pid_t child = ::fork();
    if (child == 0) {
        // The output file is opened before dropping to nobody, while the process can still create
        // it in the test's folder.
        const int output = ::open(output_path.c_str(), O_CREAT | O_WRONLY, 0666);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        // The group is dropped first, because after setuid the process could no longer change its
        // group. Status 3 marks a failed drop and 4 a failed exec, both apart from the client's
        // own statuses.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        std::vector<std::string> env = compositor.client_environment(display);
        std::vector<char*> envp;
        // The pointers go into env, which stays alive in this child until execve replaces it.
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char program[] = VELMORA_SANDBOX_CLIENT;
        char mode[] = "globals";
        char* argv[] = {program, mode, nullptr};
        ::execve(program, argv, envp.data());
        ::_exit(4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1 rather than a status.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(output_path)};
}

TEST(CompositorProgram, OnlyOurOwnUserIsTheChrome) {
    // Only root can switch to another user, so this test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs another user to connect";
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    // Open the door that the runtime directory's modes normally keep shut.
    for (const std::string name : {"", "/wayland-1", "/wayland-1-chrome"})
        std::filesystem::permissions(compositor.runtime_dir() + name, std::filesystem::perms::all);
    // nobody also needs to pass through the test folder and run the sandbox client.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(VELMORA_SANDBOX_CLIENT, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);

    const auto chrome = as_nobody(compositor, "wayland-1-chrome");
    // The chrome display must refuse a client of another user, and the refusal is logged with that
    // uid.
    EXPECT_NE(chrome.status, 0) << chrome.output;
    EXPECT_TRUE(globals_in(chrome.output).empty());
    EXPECT_TRUE(compositor.log_shows("a process of another user came to the chrome's socket; refusing it uid=65534"));
    const auto app = as_nobody(compositor, "wayland-1");
    EXPECT_EQ(app.status, 0) << app.output;
    // The app display serves any local user, so nobody sees the full list of globals.
    EXPECT_EQ(globals_in(app.output).size(), every_global.size());
}

TEST(CompositorProgram, RunningOutOfDescriptorsPausesAcceptingInsteadOfEndingTheDesktop) {
#ifdef VELMORA_SANITIZED
    GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
#endif
    TempFolder folder;
    RunningCompositor compositor(folder);
    // The compositor inherits the limit: enough to start, soon exhausted by clients.
    rlimit kept{};
    ::getrlimit(RLIMIT_NOFILE, &kept);
    rlimit low = kept;
    // Only the soft limit is lowered, and only around start, so the compositor inherits 64 while
    // the test process gets its own limit back before opening 80 sockets.
    low.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &low);
    compositor.start({});
    ::setrlimit(RLIMIT_NOFILE, &kept);
    ASSERT_TRUE(compositor.published()) << compositor.log();

    std::vector<int> connections;
    const std::string path = compositor.runtime_dir() + "/wayland-1";
    for (int i = 0; i < 80; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // address is zero-filled, so the path ends with a NUL as long as it is shorter than
        // sun_path.
        path.copy(address.sun_path, path.size());
        // connect can complete from the listen backlog before the compositor accepts, so all 80
        // are expected to succeed even while it has no descriptors left.
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        connections.push_back(fd);
    }
    EXPECT_TRUE(compositor.log_shows("out of resources to accept a client; leaving the socket alone for a moment"));
    for (int fd : connections) ::close(fd);

    EXPECT_TRUE(compositor.running());
    // Until the compositor has seen the hang-ups it still lacks descriptors and turns new
    // clients away; then it serves them again.
    testing::Ran ran;
    // eventually retries until the whole list comes back, which covers the time the compositor
    // needs to notice the closed connections.
    testing::eventually([&] {
        ran = run_program({"wayland-info"}, compositor.client_environment());
        return ran.status == 0 && listed_by_wayland_info(ran.output).size() == every_global.size();
    });
    // Checked again after the wait, so a timeout reports the last output and the compositor's log.
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(listed_by_wayland_info(ran.output).size(), every_global.size()) << ran.output << compositor.log();
}

}  // namespace
}  // namespace velmora::compositor

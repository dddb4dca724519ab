// The launcher against hostile input: a configuration that is a FIFO or far too large, a site
// that sends without end or a page of unclosed "<link", a desktop that drips its answer or
// answers too much. Each ends at once with a clear message, in bounded memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "program.hpp"
#include "socket_fixture.hpp"
#include "support/spawn_program.hpp"
#include "velmora/config/config.hpp"
#include "velmora/launch/cli.hpp"
#include "velmora/launch/control_socket.hpp"
#include "velmora/testing/instrumented.hpp"

namespace velmora::launch {
namespace {

using namespace std::chrono_literals;

// The most the launcher's peak resident memory may reach in any of the attacks below.
constexpr long most_kib = 128 * 1024;

// socat answering one client of `socket` with what the shell script `says` writes, for as long
// as the script goes on after the client has sent its request.
class Desktop {
public:
    Desktop(const std::filesystem::path& socket, const std::string& says) {
        pid_ = compositor::testing::spawn_program({"socat", "-t", "100", "UNIX-LISTEN:" + socket.string(), "SYSTEM:/bin/sh " + says},
                                                  {});
        ready_ = pid_ > 0 && testing::listening(socket);
    }
    ~Desktop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A stand-in curl that writes what the shell command `body` writes, then the landed address.
void stand_in_curl(const testing::Scratch& scratch, const std::string& body) {
    scratch.put("bin/curl", "#!/bin/sh\n" + body + "\nprintf '\\nhttps://h/'\n", std::filesystem::perms::owner_all);
}

TEST(LauncherLimits, HostileInputEndsAtOnceInBoundedMemory) {
    const std::string opening = "{\"shell\": \"./shell.js\"";
    const std::string past_config = opening + std::string(config::largest_config - opening.size(), ' ') + "}";
    const std::string socket_name = "velmora-ipc.sock";
    struct Attack {
        const char* name;
        std::vector<std::string> arguments;
        std::function<void(const testing::Scratch&)> setup;
        std::string says;  // what a desktop at VELMORA_SOCK answers, when there is one
        std::string error;  // the launcher's message, or its start
        // Seconds where the old launcher took minutes or waited for ever; under full load a
        // process start alone can take a second. A FIFO's writer comes at 10 s.
        std::chrono::seconds within;
    } attacks[] = {
        {"a configuration that is a FIFO",
         {"--config", "config.json"},
         [](const testing::Scratch& s) { ASSERT_EQ(::mkfifo(s.at("config.json").c_str(), 0600), 0); },
         {},
         "velmora: " + help_text(),
         8s},
        {"a configuration past its size naming a shell",
         {"--config", "config.json"},
         [&](const testing::Scratch& s) { s.put("config.json", past_config); },
         {},
         "velmora: " + help_text(),
         8s},
        {"a site that sends past the largest fetch",
         {"install-app", "https://h/"},
         [](const testing::Scratch& s) { stand_in_curl(s, "head -c 62914560 /dev/zero"); },
         {},
         "velmora: cannot fetch https://h/: the site sent more than the 52428800 bytes a fetch may have\n",
         30s},
        {"a page of unclosed <link",
         {"install-app", "https://h/"},
         [](const testing::Scratch& s) { stand_in_curl(s, "yes '<link' | head -n 400000 | tr -d '\\n'"); },
         {},
         "velmora: https://h/ links no web app manifest, so it cannot be installed as an app\n",
         15s},
        {"a desktop that drips its answer",
         {"which-shell"},
         {},
         "while printf x 2>/dev/null; do sleep 0.05; done\n",
         "velmora: the desktop answering at ",
         15s},
        {"a desktop that answers past the largest answer",
         {"which-shell"},
         {},
         "head -c " + std::to_string(control_socket::largest_answer + 1) + " /dev/zero | tr -c x x; echo\n",
         "velmora: the desktop a",  // "at" past the limit, "answering at" past the deadline on a slow machine
         15s},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        const testing::Scratch scratch;
        if (attack.setup) attack.setup(scratch);
        const std::filesystem::path socket = scratch.at(socket_name);
        std::optional<Desktop> desktop;
        if (!attack.says.empty()) {
            desktop.emplace(socket, scratch.put("says.sh", attack.says));
            ASSERT_TRUE(desktop->ready());
        }
        // Should the launcher wait on the FIFO after all, a writer lets it go so the test ends.
        std::atomic<bool> done{false};
        std::thread unblock([&] {
            for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(50ms);
            if (done) return;
            const int fd = ::open(scratch.at("config.json").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        });
        const auto start = std::chrono::steady_clock::now();
        const testing::Ran ran = testing::velmora(
            attack.arguments,
            {"PATH=" + scratch.at("bin") + ":/usr/bin:/bin", "HOME=" + scratch.at("home"),
             "XDG_RUNTIME_DIR=" + scratch.at("run"), "VELMORA_SOCK=" + socket.string(),
             "VELMORA_COMPOSITOR=/bin/true", "VELMORA_ENGINE=/bin/true", "VELMORA_BUILDER=/bin/true"},
            scratch.path());
        const auto took = std::chrono::steady_clock::now() - start;
        done = true;
        unblock.join();

        EXPECT_EQ(ran.status, 1);
        EXPECT_TRUE(ran.err.starts_with(attack.error)) << ran.err.substr(0, 400);
        EXPECT_LT(ran.err.size(), 4096u) << "quoted whole";
        EXPECT_LT(took, attack.within);
        rusage children{};
        ::getrusage(RUSAGE_CHILDREN, &children);
        if (!velmora::testing::instrumented) {
            EXPECT_LT(children.ru_maxrss, most_kib);
        }
    }
}

}  // namespace
}  // namespace velmora::launch

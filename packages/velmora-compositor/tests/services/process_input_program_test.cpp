// A page writing to the input of a process that does not take it, on the running compositor:
// the page is never held back, the compositor keeps what the process leaves unread (up to its
// bound) or the bytes go nowhere, and another page is still greeted at once.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/chrome_page.hpp"
#include "support/process_usage.hpp"
#include "velmora/testing/instrumented.hpp"
#include "support/real_clients.hpp"
#include "support/running_compositor.hpp"
#include "velmora/host/codecs/base64.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::ChromePage;
using testing::RunningCompositor;
using testing::TempFolder;

constexpr std::uint64_t mib = 1 << 20;
// What the page writes, as base64: far more than a page was ever held back at. What happens past
// the bound of unread input the bridge's own tests show.
constexpr std::uint64_t attack_bytes = 32 * mib;
// Growth over idle during the attack beyond the unread input kept, and what may be left after it.
constexpr std::uint64_t most_growth = 32 * mib;
constexpr std::uint64_t most_left_over = 16 * mib;
constexpr std::uint64_t most_extra_threads = 8;

// The next answer of the system bridge under this id.
std::optional<std::string> answer(ChromePage& page, std::uint32_t id, std::chrono::milliseconds limit = 20s) {
    const std::string tag = R"(,"id":)" + std::to_string(id) + ",";
    for (const auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < limit;) {
        auto line = page.line(200ms);
        if (line && line->find(tag) != std::string::npos && line->starts_with(R"({"type":"system_)")) return line;
    }
    return std::nullopt;
}

struct Attack {
    const char* name;
    // Prints its process id first; never takes its input.
    const char* script;
    bool keeps_input;  // whether the compositor keeps what it does not take, up to the bound
};

TEST(ProcessInputProgram, APageCannotFillTheCompositorThroughAProcessThatDoesNotRead) {
    const Attack attacks[] = {
        {"a process that never reads", "echo $$; exec sleep 60", true},
        {"a process that closed its input", "exec 0<&-; echo $$; exec sleep 60", false},
    };
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    const pid_t pid = compositor.pid();
    // A line of 768 KiB of input, as base64.
    std::string data;
    for (int i = 0; i < 262144; ++i) data += "QUFB";
    std::uint32_t id = 10;
    const auto greeting_time = [&] {
        ChromePage other(compositor.chrome_socket());
        return velmora::testing::time_of([&] {
            other.say(R"({"type":"hello","protocol_version":1})");
            EXPECT_FALSE(other.greeting().empty());
        });
    };
    // What "at once" is on this machine now.
    const velmora::testing::Promptness greeting(greeting_time);

    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        ChromePage page(compositor.chrome_socket());
        ASSERT_TRUE(page.valid());
        page.greet_as_a_shell();
        ++id;
        page.say(R"({"type":"system_request","id":)" + std::to_string(id) +
                 R"(,"request":{"call":"spawn","argv":["sh","-c",")" + attack.script + R"("],"stdin":true}})");
        ASSERT_EQ(answer(page, id), R"({"type":"system_reply","id":)" + std::to_string(id) + R"(,"reply":{"kind":"started"}})");
        const auto printed = answer(page, id);
        ASSERT_TRUE(printed);
        const auto child_text = host::base64::decoded(testing::field_of(*printed, "data"));
        ASSERT_TRUE(child_text.ok()) << *printed;
        const pid_t child = std::stoi(*child_text);
        const std::uint64_t idle = testing::resident_bytes(pid);
        const std::uint64_t idle_threads = testing::thread_count(pid);

        std::atomic<std::uint64_t> taken{0};
        std::thread writer([&] {
            const std::string line =
                R"({"type":"system_request","id":)" + std::to_string(id) + R"(,"request":{"call":"stdin","data":")" + data + "\"}}";
            while (taken < attack_bytes && page.say(line)) taken += 768 * 1024;
        });
        // Until the page has written everything; it is never held back, though it may pause on
        // a loaded machine.
        std::uint64_t most = 0;
        std::uint64_t most_threads = 0;
        std::chrono::milliseconds slowest_greeting{};
        const auto until = std::chrono::steady_clock::now() + velmora::testing::patience;
        while (taken < attack_bytes && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(100ms);
            most = std::max(most, testing::resident_bytes(pid));
            most_threads = std::max(most_threads, testing::thread_count(pid));
            slowest_greeting = std::max(slowest_greeting, greeting_time());
        }
        EXPECT_GE(taken, attack_bytes);
        EXPECT_LT(slowest_greeting, greeting.bound(2s)) << greeting.unloaded().count() << " ms unloaded";
        const std::uint64_t kept = attack.keeps_input ? attack_bytes / 4 * 3 : 0;
        if (!velmora::testing::instrumented) {
            EXPECT_LE(most, idle + kept + most_growth) << most / mib << " MiB at most, " << idle / mib << " MiB idle";
        }
        EXPECT_LE(most_threads, idle_threads + most_extra_threads);

        // The process's end lets the page go on; what it still writes goes nowhere.
        ::kill(child, SIGKILL);
        writer.join();
        std::optional<std::string> end;
        while ((end = answer(page, id)) && !end->starts_with(R"({"type":"system_end")")) {
        }
        EXPECT_TRUE(end) << compositor.log();
        if (!velmora::testing::instrumented) {
            EXPECT_TRUE(testing::eventually([&] { return testing::resident_bytes(pid) <= idle + most_left_over; }))
                << testing::resident_bytes(pid) / mib << " MiB after, " << idle / mib << " MiB idle";
        }
    }
    compositor.stop();
}

}  // namespace
}  // namespace velmora::compositor

// Hostile callers of the dialog portals against the running compositor, one attack per row:
// more dialogs or inhibitions than a caller may have up (on one connection or many), texts and lists past
// their limits, a dictionary far past what is decoded, hundreds of colour picks, a caller
// killed while its dialog stands. During each the compositor's threads and memory stay
// bounded and another page and another process's dialog get through at once; after
// it the attacker's dialogs are gone and its memory is given back; and no line to the shell
// passes the dialog list's bound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "support/chrome_page.hpp"
#include "support/engine_compositor.hpp"
#include "support/process_usage.hpp"
#include "support/running_compositor.hpp"
#include "velmora/testing/instrumented.hpp"
#include "velmora/compositor/portals/callers.hpp"
#include "velmora/compositor/portals/inhibit.hpp"
#include "velmora/compositor/portals/limits.hpp"
#include "velmora/dbus/limits.hpp"
#include "velmora/testing/child_process.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using dbus::Variant;
using dbus::VariantMap;
using testing::ChromePage;
using testing::RunningCompositor;
using testing::TempFolder;

constexpr const char* portal = "org.freedesktop.impl.portal.desktop.velmora";
constexpr const char* desktop = "/org/freedesktop/portal/desktop";
constexpr std::uint64_t mib = 1024 * 1024;
// How soon another page and another caller are answered during an attack, at least, however
// fast they were unloaded. An attack that holds them up holds them until the attacker leaves.
constexpr std::chrono::milliseconds answered_within = 2s;

// What the dialog list may grow to: every waiting call's dialog at its longest, and the desk
// pictures (small for the test's display).
constexpr std::size_t line_bound = portals::waiting_calls_limit * portals::dialog_record_limit + (4u << 20);

using testing::occurrences;

// The shell page, read on a thread of its own so that the compositor never waits on it.
class Shell {
public:
    explicit Shell(const std::string& socket) : page_(socket) {
        page_.greet_as_a_shell();
        reader_ = std::thread([this] { read(); });
    }
    ~Shell() {
        stop_ = true;
        reader_.join();
    }

    // Whether the latest dialog list passes `test` within `limit`.
    bool lists(const std::function<bool(const std::string&)>& test, std::chrono::milliseconds limit = velmora::testing::patience) {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, limit, [&] { return test(requests_); });
    }
    std::size_t longest() {
        std::lock_guard hold(lock_);
        return longest_;
    }

private:
    void read() {
        while (!stop_) {
            auto line = page_.line(100ms);
            if (!line) continue;
            std::lock_guard hold(lock_);
            longest_ = std::max(longest_, line->size());
            if (testing::type_of(*line) != "portal_requests") continue;
            requests_ = std::move(*line);
            changed_.notify_all();
        }
    }

    ChromePage page_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string requests_;
    std::size_t longest_ = 0;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// A caller on connections of its own, used in turn; it leaves the bus when dropped. Replies are
// counted as they come: response 2, InvalidArgs, LimitsExceeded, an answer without a response
// (an inhibition held), anything else.
class Caller {
public:
    // As the portal front end, it calls for whichever application its handles name.
    explicit Caller(const dbus::testing::PrivateBus& bus, std::size_t connections = 1, bool front_end = false) {
        for (std::size_t i = 0; i < connections; ++i) connections_.push_back(bus.connect());
        if (front_end) {
            const auto named = connections_.front().request_name(portals::front_end_name, dbus::NameFlags::DoNotQueue);
            EXPECT_TRUE(named && *named == dbus::RequestNameReply::PrimaryOwner);
        }
    }

    void call(const char* interface, const char* method, dbus::Body body) {
        dbus::Connection& connection = connections_[sent_ % connections_.size()];
        ++sent_;
        connection.call_async({portal, desktop, interface, method, std::move(body)},
                               [counts = counts_](Result<dbus::Message, dbus::Error> reply) {
                                   if (!reply) {
                                       const std::string& name = reply.error().name;
                                       ++(name == dbus::error_name::invalid_args      ? counts->invalid
                                          : name == dbus::error_name::limits_exceeded ? counts->exceeded
                                                                                      : counts->other);
                                   } else if (reply->body.empty()) {
                                       ++counts->held;
                                   } else if (auto code = reply->read<std::uint32_t, VariantMap>();
                                              code && std::get<0>(*code) == 2) {
                                       ++counts->refused;
                                   } else {
                                       ++counts->other;
                                   }
                               },
                               dbus::Timeout::never());
    }
    void access(const std::string& token, const std::string& title, const std::string& body = "",
                VariantMap options = {}) {
        call("org.freedesktop.impl.portal.Access", "AccessDialog",
             dbus::pack(dbus::ObjectPath{std::string(desktop) + "/request/1_99/" + token}, std::string("org.example.App"),
                        std::string(""), title, std::string(""), body, options));
    }
    void pick_colour(const std::string& token) {
        call("org.freedesktop.impl.portal.Screenshot", "PickColor",
             dbus::pack(dbus::ObjectPath{std::string(desktop) + "/request/1_99/" + token}, std::string("org.example.App"),
                        std::string(""), VariantMap{}));
    }

    void inhibit(const std::string& token, const std::string& reason, const std::string& application = "1_99") {
        call("org.freedesktop.impl.portal.Inhibit", "Inhibit",
             dbus::pack(dbus::ObjectPath{std::string(desktop) + "/request/" + application + "/" + token},
                        std::string("org.example.App"),
                        std::string(""), std::uint32_t{4}, VariantMap{{"reason", Variant(reason)}}));
    }

    struct Counts {
        std::atomic<std::size_t> refused{0}, invalid{0}, exceeded{0}, held{0}, other{0};
    };
    const Counts& counts() const { return *counts_; }
    std::size_t unanswered() const {
        return sent_ - counts_->refused - counts_->invalid - counts_->exceeded - counts_->held - counts_->other;
    }

private:
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
    std::size_t sent_ = 0;
    std::vector<dbus::Connection> connections_;
};

// A gdbus call to the Access portal that waits for its answer: a program the user may kill.
pid_t waiting_program(const dbus::testing::PrivateBus& bus, const std::string& title, const std::string& token = "killed") {
    static std::vector<std::string> environment;
    environment = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "PATH=/usr/bin:/bin"};
    return velmora::testing::spawn_child(
        {"gdbus", "call", "--session", "--timeout", "600", "--dest", portal, "--object-path", desktop, "--method",
         "org.freedesktop.impl.portal.Access.AccessDialog", "'" + std::string(desktop) + "/request/1_98/" + token + "'",
         "'org.example.App'", "''", "'" + title + "'", "''", "''", "{}"},
        {.environment = &environment});
}

struct Attack {
    const char* name;
    // Starts the attack; what ends it, by making the attacker leave.
    std::function<std::function<void()>(const dbus::testing::PrivateBus&, std::unique_ptr<Caller>&)> start;
    // Calls answered with response 2 at once, and refused as invalid arguments.
    std::size_t refused = 0;
    std::size_t invalid = 0;
    // Dialogs of the attack in the list (each holds `marker`), and a text the list holds.
    std::size_t shown = 0;
    std::string marker;
    std::string shows;
    // Calls refused as past a cap (LimitsExceeded), and answered holding something.
    std::size_t exceeded = 0;
    std::size_t held = 0;
};

std::function<void()> leaving(std::unique_ptr<Caller>& caller) {
    return [&caller] { caller.reset(); };
}

VariantMap options(std::size_t count) {
    VariantMap out;
    for (std::size_t i = 0; i < count; ++i) out.emplace("option" + std::to_string(i), Variant(true));
    return out;
}

// A dictionary of `count` entries, made once: the calls copy it.
const VariantMap& huge_options(std::size_t count) {
    static const VariantMap made = options(count);
    return made;
}

const Attack attacks[] = {
    {"one process on many connections has one share",
     [](const auto& bus, auto& caller) {
         caller = std::make_unique<Caller>(bus, 8);
         for (int i = 0; i < 16; ++i) caller->access("spread" + std::to_string(i), "Spread out");
         return leaving(caller);
     },
     16 - portals::caller_calls_limit, 0, portals::caller_calls_limit, R"("title":"Spread out")", ""},
    {"dictionaries far past what is decoded are refused while they are read",
     [](const auto& bus, auto& caller) {
         caller = std::make_unique<Caller>(bus);
         for (int i = 0; i < 4; ++i)
             caller->access("huge" + std::to_string(i), "Huge", "", huge_options(16 * dbus::decoded_entries_limit * 8));
         return leaving(caller);
     },
     0, 4, 0, R"("title":"Huge")", ""},
    {"more dialogs than a caller may have up",
     [](const auto& bus, auto& caller) {
         caller = std::make_unique<Caller>(bus);
         for (int i = 0; i < 40; ++i) caller->access("many" + std::to_string(i), "Let me in");
         return leaving(caller);
     },
     36, 0, portals::caller_calls_limit, R"("title":"Let me in")", ""},
    {"texts of a megabyte are cut to what a dialog shows",
     [](const auto& bus, auto& caller) {
         caller = std::make_unique<Caller>(bus);
         caller->access("long", std::string(1 << 20, 'x'), std::string(1 << 20, 'y'),
                        {{"grant_label", Variant(std::string(1 << 20, 'z'))}});
         return leaving(caller);
     },
     0, 0, 1, R"("kind":"access")",
     "\"title\":\"" + std::string(portals::label_limit - 3, 'x') + "…\",\"subtitle\":\"\",\"body\":\"" +
         std::string(portals::text_limit - 3, 'y') + "…\""},
    {"options and byte arrays past their limits are refused",
     [](const auto& bus, auto& caller) {
         caller = std::make_unique<Caller>(bus);
         caller->access("options", "Too many", "", options(portals::entries_limit + 1));
         caller->access("bytes", "Too big", "",
                        {{"icon", Variant::byte_array(std::vector<std::uint8_t>(portals::bytes_limit + 1))}});
         caller->access("within", "Just right", "", options(portals::entries_limit));
         return leaving(caller);
     },
     0, 2, 1, R"("title":"Just right")", ""},
    {"three hundred colour picks",
     [](const auto& bus, auto& caller) {
         caller = std::make_unique<Caller>(bus);
         for (int i = 0; i < 300; ++i) {
             caller->pick_colour("pick" + std::to_string(i));
             // The bus itself lets a connection wait on 128 replies at most.
             velmora::testing::eventually([&] { return caller->unanswered() < 100; });
         }
         return leaving(caller);
     },
     300 - portals::caller_calls_limit, 0, portals::caller_calls_limit, R"("kind":"pick_color")", ""},
    {"one process on many connections holds one share of inhibitions",
     [](const auto& bus, auto& caller) {
         caller = std::make_unique<Caller>(bus, 10);
         for (int i = 0; i < 80; ++i) caller->inhibit("hold" + std::to_string(i), "Keep awake");
         return leaving(caller);
     },
     0, 0, portals::caller_inhibitions_limit, R"("reason":"Keep awake")", "", 80 - portals::caller_inhibitions_limit,
     portals::caller_inhibitions_limit},
    {"inhibitions past the desktop's places, from many applications behind the front end",
     [](const auto& bus, auto& caller) {
         caller = std::make_unique<Caller>(bus, 1, true);
         for (int i = 0; i < 80; ++i)
             caller->inhibit("hold" + std::to_string(i), "Keep us awake", "1_" + std::to_string(i % 10));
         return leaving(caller);
     },
     0, 0, portals::inhibitions_limit, R"("reason":"Keep us awake")", "", 80 - portals::inhibitions_limit,
     portals::inhibitions_limit},
    {"a caller killed while its dialog stands",
     [](const auto& bus, auto&) {
         const pid_t program = waiting_program(bus, "Power off?");
         return std::function<void()>([program] {
             ::kill(program, SIGKILL);
             ::waitpid(program, nullptr, 0);
         });
     },
     0, 0, 1, R"("title":"Power off?")", ""},
};

// The stand-in engine's part in a desk picture: one frame for every capture the desk starts.
class Engine {
public:
    explicit Engine(stand_in::EngineBroker& broker) : broker_(broker), thread_([this] { feed(); }) {}
    ~Engine() {
        feeding_ = false;
        thread_.join();
    }

private:
    void feed() {
        std::set<std::uint64_t> fed;
        const auto unfed = [&](const json::Value& record) {
            const auto capture = stand_in::number_in(record, "capture");
            return capture && !fed.contains(*capture);
        };
        while (feeding_) {
            const auto started = broker_.wait_for("capture_started", unfed, 100ms);
            if (!started) continue;
            const auto capture = *stand_in::number_in(*started, "capture");
            fed.insert(capture);
            (void)broker_.capture_frame(std::uint32_t(capture), std::uint32_t(*stand_in::number_in(*started, "width")),
                                        std::uint32_t(*stand_in::number_in(*started, "height")), 0xff336699);
        }
    }

    stand_in::EngineBroker& broker_;
    std::atomic<bool> feeding_{true};
    std::thread thread_;
};

TEST(DialogLimitsProgram, AHostileCallerNeitherExhaustsTheDesktopNorHoldsUpOthers) {
    dbus::testing::PrivateBus bus;
    auto started = stand_in::EngineBroker::start();
    ASSERT_TRUE(started) << started.error();
    Engine engine(started.value());
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({"--engine-socket", started->socket().string(), "--software-compositing", "yes"},
                     {testing::engine_library_path(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    Shell shell(compositor.chrome_socket());
    {
        dbus::Connection client = bus.connect();
        ASSERT_TRUE(velmora::testing::eventually([&] {
            auto owner = client.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", dbus::pack(std::string(portal))});
            return owner && std::get<0>(*owner->read<bool>());
        })) << compositor.log();
        Caller probe(bus);
        probe.access("probe", "Probe");
        ASSERT_TRUE(shell.lists([](const std::string& list) { return list.find("Probe") != std::string::npos; }))
            << compositor.log();
    }
    ASSERT_TRUE(shell.lists([](const std::string& list) { return list.find("Probe") == std::string::npos; }));
    const std::uint64_t idle = testing::resident_bytes(compositor.pid());
    const std::uint64_t idle_threads = testing::thread_count(compositor.pid());
    // The probes each attack meets, taken unloaded: what "at once" is on this machine now.
    const auto greeting_time = [&] {
        return velmora::testing::time_of([&] {
            ChromePage other(compositor.chrome_socket());
            other.say(R"({"type":"hello","protocol_version":1})");
            EXPECT_FALSE(other.greeting().empty());
        });
    };
    // How soon another process's dialog is shown; its caller is killed then.
    const auto bystander_time = [&](std::chrono::milliseconds limit) {
        const auto shown = [](const std::string& list) { return list.find("Bystander") != std::string::npos; };
        const pid_t bystander = waiting_program(bus, "Bystander", "bystander");
        const auto took = velmora::testing::time_of([&] { EXPECT_TRUE(shell.lists(shown, limit)); });
        ::kill(bystander, SIGKILL);
        ::waitpid(bystander, nullptr, 0);
        return took;
    };
    const velmora::testing::Promptness greeting(greeting_time);
    const velmora::testing::Promptness bystander([&] {
        const auto took = bystander_time(velmora::testing::patience);
        EXPECT_TRUE(shell.lists([](const std::string& list) { return list.find("Bystander") == std::string::npos; }));
        return took;
    });

    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        std::unique_ptr<Caller> attacker;
        const auto end = attack.start(bus, attacker);
        const auto shown = [&](const std::string& list) {
            return occurrences(list, attack.marker) == attack.shown && list.find(attack.shows) != std::string::npos;
        };
        EXPECT_TRUE(shell.lists(shown)) << compositor.log();
        // Another page is greeted, and another process's dialog shown, at once.
        EXPECT_LT(greeting_time(), greeting.bound(answered_within)) << greeting.unloaded().count() << " ms unloaded";
        bystander_time(bystander.bound(answered_within));

        if (attacker) {
            EXPECT_TRUE(velmora::testing::eventually([&] {
                const auto& counts = attacker->counts();
                return counts.refused == attack.refused && counts.invalid == attack.invalid &&
                       counts.exceeded == attack.exceeded && counts.held == attack.held;
            })) << attacker->counts().refused << " refused, " << attacker->counts().invalid << " invalid, "
                << attacker->counts().exceeded << " past a cap, " << attacker->counts().held << " held";
            EXPECT_EQ(attacker->counts().other, 0u);
        }

        const std::uint64_t threads_during = testing::thread_count(compositor.pid());
        const std::uint64_t during = testing::resident_bytes(compositor.pid());
        EXPECT_LE(threads_during, idle_threads + portals::waiting_calls_limit);
        if (!velmora::testing::instrumented) {
            EXPECT_LE(during, idle + 256 * mib);
        }

        end();
        EXPECT_TRUE(shell.lists([&](const std::string& list) {
            return list.find(attack.marker) == std::string::npos && list.find("Bystander") == std::string::npos;
        })) << compositor.log();
        if (!velmora::testing::instrumented) {
            EXPECT_TRUE(velmora::testing::eventually([&] { return testing::resident_bytes(compositor.pid()) <= idle + 64 * mib; }))
                << testing::resident_bytes(compositor.pid()) / mib << " MiB against " << idle / mib << " MiB idle";
        }
        const auto over_idle = [&](std::uint64_t bytes) { return (static_cast<double>(bytes) - static_cast<double>(idle)) / mib; };
        std::printf("%s: %+lld threads, %+.1f MiB during, %+.1f MiB after\n", attack.name,
                    static_cast<long long>(threads_during) - static_cast<long long>(idle_threads), over_idle(during),
                    over_idle(testing::resident_bytes(compositor.pid())));
    }
    std::printf("longest line to the shell: %zu bytes of %zu\n", shell.longest(), line_bound);
    EXPECT_LE(shell.longest(), line_bound);
}

}  // namespace
}  // namespace velmora::compositor

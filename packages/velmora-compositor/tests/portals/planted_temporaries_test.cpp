// Whatever sits where the desktop once put its temporary files (a FIFO nobody reads, a link
// out of the folder) neither holds the portal nor carries its files elsewhere.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "portals/portal_bus.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::compositor::testing {
namespace {

using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using Entries = std::vector<std::tuple<std::string, VariantMap>>;
using Clock = std::chrono::steady_clock;

// A wait on what was planted never ends; anything else is quick, however loaded the machine.
constexpr auto planted_temporaries_answered_within = velmora::testing::at_once;
// BindShortcuts and every later call in planted_temporaries_bind_a_shortcut use this interface
// name.
constexpr const char* shortcuts = "org.freedesktop.impl.portal.GlobalShortcuts";

// This counts the test process's own threads, one /proc/self/task entry per thread. The check
// after the service is gone compares against it.
std::size_t threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A call to the backend that must answer within the bound.
Result<dbus::Message, dbus::Error> promptly(PortalService& service, const std::string& interface,
                                            const std::string& member, dbus::Body body) {
    // The clock wraps the whole call. EXPECT lets the answer still be returned and checked by the
    // caller.
    const auto began = Clock::now();
    auto answer = service.call(interface, member, std::move(body));
    EXPECT_LT(Clock::now() - began, planted_temporaries_answered_within) << member;
    return answer;
}

// Settings answers through the front end while the rest is going on.
void settings_answer(PortalService& service) {
    const auto began = Clock::now();
    // Unlike promptly, this call goes through the front end rather than straight to the backend.
    const auto read = service.through("org.freedesktop.portal.Settings", "Read",
                                      dbus::pack(std::string("org.freedesktop.appearance"), std::string("color-scheme")));
    EXPECT_TRUE(read.ok()) << (read ? "" : read.error().text());
    EXPECT_LT(Clock::now() - began, planted_temporaries_answered_within);
}

void planted_temporaries_enable_autostart(PortalService& service) {
    const auto enabled = promptly(service, "org.freedesktop.impl.portal.Background", "EnableAutostart",
                                  dbus::pack(std::string("org.example.App"), true,
                                             std::vector<std::string>{"example-app", "--hidden"}, std::uint32_t{0}));
    ASSERT_TRUE(enabled.ok()) << enabled.error().text();
    EXPECT_TRUE(std::get<0>(*enabled->read<bool>()));
    EXPECT_NE(contents(service.home.at("config/autostart/org.example.App.desktop")).find("example-app"), std::string::npos);
}

void planted_temporaries_bind_a_shortcut(PortalService& service) {
    // A listener that ignores the bound list is installed before any binding happens.
    service.portals->listen_for_shortcuts([](std::vector<protocol::BoundShortcut>) {});
    Heard activated(service.client, rule(shortcuts, "Activated"));
    const std::string session = "/org/freedesktop/portal/desktop/session/1_1/planted";
    ASSERT_TRUE(promptly(service, shortcuts, "CreateSession",
                         dbus::pack(ObjectPath{"/r/c"}, ObjectPath{session}, std::string("org.example.App"), VariantMap{}))
                    .ok());
    // calling leaves BindShortcuts pending in a future, so this thread can answer the dialog it
    // raises.
    auto bound = calling(service, shortcuts, "BindShortcuts",
                         dbus::pack(ObjectPath{"/r/b"}, ObjectPath{session},
                                    Entries{{"hi", VariantMap{{"description", Variant("Say hi")}}}}, std::string(""),
                                    VariantMap{}));
    // Exactly one dialog must be shown before it is answered by its id.
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }, std::chrono::seconds(20)));
    // answer is expected to give back a false value when the answer is taken.
    EXPECT_FALSE(service.portals->answer(service.shown().at(0).id, protocol::PortalAnswer::GlobalShortcuts{{{"hi", "CTRL+h"}}}));
    // A 20 s cap keeps a reply stuck behind the planted file from hanging the test.
    ASSERT_EQ(bound.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(bound.get().ok());
    EXPECT_EQ(contents(service.home.at("state/velmora/global-shortcuts.json")), R"({"org.example.App":{"hi":"CTRL+h"}})");

    // A chord press from the event loop reaches the application.
    const auto pressed = Clock::now();
    // This presses the shortcut from the event loop side. The Activated signal must then reach the
    // client within the bound.
    service.portals->shortcut(1, true);
    EXPECT_TRUE(eventually([&] { return !activated.messages().empty(); }, planted_temporaries_answered_within));
    EXPECT_LT(Clock::now() - pressed, planted_temporaries_answered_within);
    // ListShortcuts must still answer promptly once the bound choice has been written.
    EXPECT_TRUE(promptly(service, shortcuts, "ListShortcuts", dbus::pack(ObjectPath{"/r/l"}, ObjectPath{session})).ok());
}

// Both paths are relative and resolved with service.home.at.
struct PlantedTemporariesCase {
    const char* name;
    const char* planted;  // under HOME
    std::function<void(PortalService&)> call;
    const char* target;  // under HOME
};

enum class PlantedTemporariesPlant { Fifo, LinkOut };

// Each case runs once per plant kind, each time against a fresh service.
TEST(PlantedTemporaries, NeitherHoldTheCallsNorRedirectTheFiles) {
    const PlantedTemporariesCase cases[] = {
        {"an autostart entry", "config/autostart/org.example.App.desktop.writing", planted_temporaries_enable_autostart,
         "config/autostart/org.example.App.desktop"},
        {"the shortcut choices", "state/velmora/global-shortcuts.json.partial", planted_temporaries_bind_a_shortcut,
         "state/velmora/global-shortcuts.json"},
    };
    for (const PlantedTemporariesPlant plant : {PlantedTemporariesPlant::Fifo, PlantedTemporariesPlant::LinkOut}) {
        for (const PlantedTemporariesCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (plant == PlantedTemporariesPlant::Fifo ? ", a FIFO" : ", a link out"));
            // The thread count is taken before the service exists. The inner block destroys the
            // service before the count is compared again.
            const std::size_t before = threads();
            {
                PortalService service;
                service.start_frontend();
                const std::string planted = service.home.at(c.planted);
                // Parent folders are created so that deep planted paths exist in the fresh home
                // before the call.
                std::filesystem::create_directories(std::filesystem::path(planted).parent_path());
                const std::string outside = service.home.at("outside");
                // The link run's target holds this text. It is compared after the call to show
                // nothing was written through the link.
                std::ofstream(outside) << "keep me";
                if (plant == PlantedTemporariesPlant::Fifo) {
                    // mkfifo fails if the name already exists, and then this case stops here.
                    ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
                } else {
                    std::filesystem::create_symlink(outside, planted);
                }
                c.call(service);
                settings_answer(service);
                EXPECT_EQ(contents(outside), "keep me");
                struct stat target {};
                // lstat does not follow links, so a link still standing at the target fails the
                // regular-file check below.
                ASSERT_EQ(::lstat(service.home.at(c.target).c_str(), &target), 0);
                EXPECT_TRUE(S_ISREG(target.st_mode));
            }
            // Every worker done and gone with the service.
            EXPECT_TRUE(eventually([&] { return threads() <= before; }, std::chrono::seconds(20)))
                << threads() << " threads, " << before << " before";
        }
    }
}

}  // namespace
}  // namespace velmora::compositor::testing

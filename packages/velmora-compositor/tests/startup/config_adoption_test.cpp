// Taking up what a reload changed, on a compositor state of the test's own: what each step
// says, and in which order the services hear of it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The state is built whole here, so every type it holds through a pointer is complete.
#include "support/hub_fixture.hpp"
#include "support/temp_folder.hpp"
#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/lock/blanking.hpp"
#include "velmora/compositor/lock/lock.hpp"
#include "velmora/compositor/lock/sleep_inhibitor.hpp"
#include "velmora/compositor/outputs/outputs.hpp"
#include "velmora/compositor/outputs/pnp_ids.hpp"
#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/startup/restatement.hpp"
#include "velmora/config/config_store.hpp"
#include "velmora/host/theme_turnover.hpp"
#include "velmora/log.hpp"
#include "velmora/wayland/display.hpp"
#include "velmora/wayland/seat.hpp"

namespace velmora::compositor {
namespace {

// Builds a whole VelmoraCompositor state by hand: a real display and seat, the default config,
// empty screens and vendors, the fixture's hub, and an empty PAM folder. Adoption can then be
// driven directly, with its log captured.
class ConfigAdoptionTest : public testing::HubFixture {
protected:
    // The initializers rely on declaration order. pam_folder_ and display_ exist before seat_ and
    // state_ use them, and capture_ comes first so it records everything adoption says.
    ConfigAdoptionTest()
        : display_(std::move(wayland::Display::create()).value()),
          seat_(std::move(wayland::Seat::create(display_, {})).value()),
          state_{.loop = loop_,
                 .display = display_,
                 .config = config::ConfigStore(config::Config{}),
                 .seat = &seat_,
                 .screens = std::make_unique<Screens>(),
                 .vendors = std::make_unique<pnp_ids::Vendors>(),
                 .hub = hub_,
                 .pam_confdir = pam_folder_.path()} {}

    // What adoption said and what it told the portal thread, in order; the PAM library's own
    // complaints about the empty folder are its own.
    std::vector<std::string> said() const {
        std::vector<std::string> out;
        // Keeps every line of the config_adoption target, plus the portal thread's line from
        // whatever target sends it. Each field is appended as name=value, for example "the portal
        // thread is told told=lockdown".
        for (const auto& event : capture_.events()) {
            if (event.target != "velmora_compositor::config_adoption" && event.message != "the portal thread is told")
                continue;
            std::string line = event.message;
            for (const auto& field : event.fields) line += " " + field.name + "=" + field.value;
            out.push_back(std::move(line));
        }
        return out;
    }

    log::Capture capture_;
    testing::TempFolder pam_folder_;
    wayland::Display display_;
    wayland::Seat seat_;
    VelmoraCompositor state_;
};

TEST_F(ConfigAdoptionTest, ServicesHearTheirSettingsInTheOrderOfTheSteps) {
    config::ThemeConfig icons;
    icons.icon_theme = "Papirus";
    struct Case {
        std::string name;
        Restatement changed;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"the lockdown flags reach the portals before the lock is rekeyed",
         {.lockdown = config::LockdownConfig{.disable_camera = true}, .pam_service = std::optional<std::string>("login")},
         {"the portal thread is told told=lockdown", "taking up a reloaded lock"}},
        {"an icon theme is taken up at once, not noted as waiting for a service, after the scheme",
         {.scheme = config::ThemeMode::dark, .theme = icons},
         {"the shells take up the reloaded colour scheme scheme=dark", "the portal thread is told told=appearance"}},
        {"the lockdown alone", {.lockdown = config::LockdownConfig{.disable_printing = true}},
         {"the portal thread is told told=lockdown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one state and one capture, so only the lines said after this point
        // belong to the current case.
        const std::size_t before = said().size();
        state_.adopt_the_rest_of_the_config(c.changed);
        const std::vector<std::string> all = said();
        // The new lines must equal the expected list exactly, in order, with nothing extra.
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.said);
    }
}

}  // namespace
}  // namespace velmora::compositor

// A theme change as it reaches the client windows: once every shell captured the desktop in
// the new theme (or a second passed), the portals tell applications the colour scheme; once
// every visible window drew a new frame (or 300 ms passed), the shells hear `windows_theme`.
#include <chrono>
#include <limits>
#include <set>

#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/portals/told.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/host/theme_turnover.hpp"
#include "velmora/invariant.hpp"

namespace velmora::compositor {

namespace {

using host::theme_turnover::Step;
using host::theme_turnover::Turnover;

// The protocol theme as the byte the turnover stores; follow_the_turnover casts it back.
std::uint8_t theme_value(protocol::Theme theme) { return static_cast<std::uint8_t>(theme); }

// Now plus the wait, or the last instant the clock holds.
Instant deadline_after(std::chrono::nanoseconds wait) {
    const Instant now = std::chrono::steady_clock::now();
    // Comparing against max minus now keeps now plus wait from overflowing; for example,
    // nanoseconds::max() yields Instant::max().
    if (wait > Instant::max() - now) return Instant::max();
    return now + wait;
}

}  // namespace

// Starting replaces any turnover in progress along with its deadline, and duplicate chrome
// identities collapse in the set. The step that start returns is followed at once.
void VelmoraCompositor::start_the_turnover(protocol::Theme theme, const std::vector<ChromeIdentity>& chromes) {
    const std::set<std::size_t> waiting(chromes.begin(), chromes.end());
    auto [started, step] = Turnover::start(theme_value(theme), waiting);
    turnover = std::make_unique<Turnover>(std::move(started));
    // The one-second deadline is armed before following the step, so a step that reaches Captured
    // replaces it with the 300 ms repaint deadline.
    arm_the_turnover_deadline(std::chrono::seconds(1), &Turnover::capture_deadline);
    follow_the_turnover(step);
}

void VelmoraCompositor::a_chrome_captured_the_theme(protocol::Theme theme, ChromeIdentity chrome) {
    // Reports arriving with no turnover running are ignored.
    if (!turnover) return;
    follow_the_turnover(turnover->captured(chrome, theme_value(theme)));
}

void VelmoraCompositor::a_window_repainted(const std::string& id) {
    if (!turnover) return;
    follow_the_turnover(turnover->repainted(id));
}

// Captured tells the portals the colour scheme and starts waiting for repaints. Any other step
// except Nothing finishes the turnover and tells the shells.
void VelmoraCompositor::follow_the_turnover(Step step) {
    if (step == Step::Nothing || !turnover) return;
    if (step == Step::Captured) {
        const auto theme = static_cast<protocol::Theme>(turnover->theme);
        if (hub)
            hub->portals->tell(told::Scheme{theme == protocol::Theme::Dark ? config::ThemeMode::dark : config::ThemeMode::light});
        std::set<std::string> repainting;
        if (windows != nullptr) {
            for (const auto& [id, toplevel] : windows->toplevels()) {
                // Windows whose frames are held count as hidden and are not waited for.
                const bool hidden = frames && frames->held_frames.held.contains(id);
                if (!hidden) repainting.insert(id);
            }
        }
        const Step next = turnover->repaint(std::move(repainting));
        arm_the_turnover_deadline(std::chrono::milliseconds(300), &Turnover::repaint_deadline);
        // Following again handles a repaint step that is already finished, for example when there
        // are no visible windows.
        follow_the_turnover(next);
        return;
    }
    const auto theme = static_cast<protocol::Theme>(turnover->theme);
    // Cleared before telling the host, so later repaints or deadlines find no turnover and do
    // nothing.
    turnover.reset();
    turnover_deadline.reset();
    if (!hub) return;
    // The shells hear windows_theme only when the model's value actually changes.
    const bool changed = hub->host.with([theme](Model& model) {
        if (model.windows_theme == theme) return false;
        model.windows_theme = theme;
        return true;
    });
    if (changed) hub->tell(protocol::HostMessage(protocol::host::WindowsTheme{theme}));
}

// Only one deadline exists at a time, since the previous timer is dropped first. When the timer
// fires, the member pointer picks which of the turnover's deadlines applies, and the timer drops
// itself.
void VelmoraCompositor::arm_the_turnover_deadline(std::chrono::nanoseconds after, Step (Turnover::*deadline)()) {
    turnover_deadline.reset();
    auto armed = loop.insert_timer(deadline_after(after), [this, deadline](Instant) {
        // Reset before following, since following may arm a new deadline into the same slot.
        turnover_deadline.reset();
        if (turnover) follow_the_turnover(((*turnover).*deadline)());
        return TimeoutAction::drop();
    });
    if (!armed) invariant_broken("the compositor's own loop takes a timer");
    turnover_deadline.emplace(std::move(armed).value());
}

}  // namespace velmora::compositor

// The shell's picking of what a screen cast shares: the dialog with a frozen desk, and the
// user's picks mapped back to what was offered.
#include <utility>

#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/compositor/portals/screencast.hpp"
#include "velmora/json/io.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals::screencast {

namespace {

constexpr const char* screencast_pick_target = "velmora_compositor::portals::screencast";

// Null when the candidate is a different kind of source.
template <class S>
const S* source_as(const casting::Candidate& candidate) {
    return std::get_if<S>(&candidate.source.what);
}

// A monitor without an area is offered with size 0 by 0. Every source that is not a monitor is
// offered as a window, and those that are not windows get an empty id.
protocol::CastSource offered_source(const casting::Candidate& candidate) {
    if (const auto* monitor = source_as<casting::Source::Monitor>(candidate)) {
        const auto area = candidate.area.value_or(BufferRect{});
        return protocol::CastSource::Monitor{monitor->name, candidate.title, {area.width, area.height}};
    }
    std::string id;
    if (const auto* window = source_as<casting::Source::Window>(candidate)) id = window->id;
    return protocol::CastSource::Window{id, candidate.title, candidate.app_id};
}

}  // namespace

// The region and browser-window options are offered only when their bits are set in the requested
// types.
protocol::ScreenCastDialog dialog_of(const std::vector<casting::Candidate>& offered, const SourceSelection& selection,
                                     std::optional<protocol::FrozenDesk> desk) {
    protocol::ScreenCastDialog dialog;
    dialog.multiple = selection.multiple;
    for (const auto& candidate : offered) dialog.sources.push_back(offered_source(candidate));
    dialog.region = (selection.types & virtual_bit) != 0;
    dialog.browser_windows = (selection.types & window_bit) != 0;
    dialog.desk = std::move(desk);
    return dialog;
}

// Maps one pick back to an offered candidate. Returns nullopt when the pick's kind was not
// requested or nothing offered matches.
std::optional<casting::Candidate> chosen(const protocol::CastPick& pick, const std::vector<casting::Candidate>& offered,
                                         std::uint32_t types) {
    // The earliest matching candidate wins when several match.
    const auto first = [&](auto matches) -> std::optional<casting::Candidate> {
        for (const auto& candidate : offered)
            if (matches(candidate)) return candidate;
        return std::nullopt;
    };
    if (const auto* window = std::get_if<protocol::CastPick::Window>(&pick)) {
        if (!(types & window_bit)) return std::nullopt;
        return first([&](const casting::Candidate& candidate) {
            const auto* offered_window = source_as<casting::Source::Window>(candidate);
            return offered_window && offered_window->id == window->id;
        });
    }
    if (const auto* browser = std::get_if<protocol::CastPick::BrowserWindow>(&pick)) {
        if (!(types & window_bit)) return std::nullopt;
        // A browser window is not checked against what was offered. It is built from the pick with
        // an empty app id and no area.
        return casting::Candidate{browser->title, "", casting::Source{casting::Source::BrowserWindow{browser->id}},
                                  std::nullopt};
    }
    if (const auto* monitor = std::get_if<protocol::CastPick::Monitor>(&pick)) {
        if (!(types & monitor_bit)) return std::nullopt;
        return first([&](const casting::Candidate& candidate) {
            const auto* offered_monitor = source_as<casting::Source::Monitor>(candidate);
            return offered_monitor && offered_monitor->name == monitor->name;
        });
    }
    // Region is the only remaining alternative.
    const auto& region = std::get<protocol::CastPick::Region>(pick);
    // A size of zero or less in either dimension is refused.
    if (!(types & virtual_bit) || region.size[0] <= 0 || region.size[1] <= 0) return std::nullopt;
    const BufferRect area{region.position[0], region.position[1], region.size[0], region.size[1]};
    // The area is both the source and its bounds. For example, position (100, 50) and size (640,
    // 480) give the rectangle 100, 50, 640, 480.
    return casting::Candidate{"", "", casting::Source{casting::Source::Region{area}}, area};
}

Picked pick(const ScreenCast& portal, const std::vector<casting::Candidate>& offered, const SourceSelection& selection,
            const std::string& handle, const std::string& app_id, const std::string& parent_window) {
    std::optional<protocol::FrozenDesk> desk;
    // A failed shot only costs the preview; the dialog opens without a frozen desk.
    auto shot = portal.shoot_desk();
    if (shot) desk = screenshot::frozen(shot.value());
    else
        log::warn(screencast_pick_target, "the desk could not be shot to preview a screen cast's sources",
                  {log::Field::plain("why", shot.error())});

    const auto answer = ask_user(portal.bus, portal.queue, handle, app_id, parent_window,
                                 protocol::PortalKind::ScreenCast{dialog_of(offered, selection, std::move(desk))});
    const auto* picked = answered_as<protocol::PortalAnswer::ScreenCast>(answer);
    // A dismissed or failed dialog is passed on as its response code.
    if (!picked) return unanswered(answer);

    std::vector<casting::Candidate> sources;
    // An empty pick, or more than one pick when multiple was not allowed, is refused. For example,
    // two picks with multiple false are refused.
    bool castable = !picked->sources.empty() && (selection.multiple || picked->sources.size() == 1);
    for (const auto& one : picked->sources) {
        // One uncastable pick refuses the whole answer; no partial list is returned.
        if (!castable) break;
        auto source = chosen(one, offered, selection.types);
        if (!source) castable = false;
        else sources.push_back(std::move(*source));
    }
    if (!castable) {
        log::warn(screencast_pick_target, "the shell picked sources that cannot be cast",
                  {log::Field::plain("sources", json::to_string(picked->sources))});
        // The whole answer is refused, and the application gets the refused response code.
        return refused;
    }
    return sources;
}

}  // namespace velmora::compositor::portals::screencast

/*
 * Runs diagnostic probes against the engine when a frame is shown, at most one pass every 250 ms.
 * Depending on the spike settings, it logs the pixel at the window's center or at chosen points.
 * It also searches, at most every two seconds, for requested colors. The search ends once every
 * color is found and holds still, or after five minutes. State between passes lives in
 * frames.probes, so a repeated result is logged once and a change is logged again.
 */
#include "velmora/compositor/engine/spike_probes.hpp"

#include <chrono>
#include <cstdio>

#include "velmora/compositor/engine/latency.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* spike_probes_target = "velmora_compositor::spike_probes";
constexpr const char* spike = "velmora::engine::spike";
constexpr auto probe_period = std::chrono::milliseconds(250);
constexpr auto colour_period = std::chrono::seconds(2);
constexpr auto colour_patience = std::chrono::seconds(300);

std::string hex(std::uint32_t colour) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", colour);
    return text;
}

// NotDrawn means the window was read and the color is absent. Unreadable means nothing was
// measured.
enum class Search { Found, NotDrawn, Unreadable };

struct Looked {
    Search search = Search::Unreadable;
    c_abi::SpikeResult result{};
};

// Gives Unreadable when the engine lacks the symbol or the session has not joined. Otherwise the
// engine's answer of 1 is Found, 0 is NotDrawn, and any other value is Unreadable.
Looked look_for(EngineSession& session, std::uint32_t colour) {
    using Find = std::uint32_t(c_abi::Handle*, std::uint32_t, c_abi::SpikeResult*);
    auto find = session.engine.symbol<Find>("velmora_engine_spike_find_color");
    if (!find) {
        log::error("velmora_compositor::engine",
                   "libvelmora_engine.so has no velmora_engine_spike_find_color; it was built before the shell guard "
                   "existed. Rebuild it: cmake --build build --target velmora_engine",
                   {log::Field::plain("err", find.error().message())});
        return {};
    }
    if (!session.joined()) return {};
    Looked looked;
    const std::uint32_t answer = (*find.value())(session.engine.handle(), colour, &looked.result);
    looked.search = answer == 1 ? Search::Found : answer == 0 ? Search::NotDrawn : Search::Unreadable;
    return looked;
}

void search_the_colours(Frames& frames, const std::vector<std::uint32_t>& colours, Instant now) {
    Probes& p = frames.probes;
    // The five-minute patience counts from the first color pass, not from the first shown frame.
    if (!p.colour_search_began) p.colour_search_began = now;
    if (now - *p.colour_search_began >= colour_patience) {
        p.colour_search_over = true;
        log::warn(spike,
                  "giving up looking for the colors that have not turned up; a whole-window readback is time this "
                  "thread is not releasing the client's buffers, and it is not worth paying for a color that was "
                  "going to appear long ago",
                  {log::Field::plain("seconds", 300)});
        p.last_colour_pass = now;
        return;
    }
    bool all_found = true;
    bool none_moved = true;
    for (std::uint32_t colour : colours) {
        const Looked looked = look_for(*frames.engine, colour);
        const auto& r = looked.result;
        switch (looked.search) {
            case Search::Found: {
                const std::array<std::int32_t, 4> box{r.x, r.y, r.width, r.height};
                auto known = p.found_colours.find(colour);
                // A color is logged again only when its box changes. That change also counts as a
                // move, which keeps the search going.
                if (known == p.found_colours.end() || known->second != box) {
                    p.found_colours.insert_or_assign(colour, box);
                    log::info(spike, "engine found #" + hex(colour) + " over (" + std::to_string(r.x) + "," +
                                         std::to_string(r.y) + ") " + std::to_string(r.width) + "x" +
                                         std::to_string(r.height) + " of the browser's " +
                                         std::to_string(r.window_width) + "x" + std::to_string(r.window_height) +
                                         " window");
                    none_moved = false;
                }
                break;
            }
            case Search::NotDrawn:
                // Forgetting the box means that a color which comes back, even in the same place,
                // is logged and counted as moved.
                p.found_colours.erase(colour);
                // insert reports false for a color already recorded, so each color's absence is
                // logged only once.
                if (p.absent_colours.insert(colour).second) {
                    log::info(spike, "engine has not drawn #" + hex(colour) + " anywhere in the browser's " +
                                         std::to_string(r.window_width) + "x" + std::to_string(r.window_height) +
                                         " window yet");
                }
                all_found = false;
                break;
            case Search::Unreadable:
                p.found_colours.erase(colour);
                if (p.unreadable_colours.insert(colour).second) {
                    log::warn(spike, "engine could not read the window at all looking for #" + hex(colour) +
                                         ", so nothing was measured about it \u2014 which is not the same as the color "
                                         "being absent");
                }
                all_found = false;
                break;
        }
    }
    // The search ends only on a pass where every color was found in the same box as on the pass
    // before. A first pass that finds them all counts as movement, so at least two passes are
    // needed.
    if (all_found && none_moved) {
        p.colour_search_over = true;
        log::info(spike, "engine settled: every color it was looking for held still");
    }
    p.last_colour_pass = now;
}

}  // namespace

void frame_shown(Frames& frames, const std::string& app_id) { frame_shown(frames, app_id, spike_settings()); }

void frame_shown(Frames& frames, const std::string& app_id, const SpikeSettings& settings) {
    Probes& p = frames.probes;
    if (p.first_frames.first(app_id))
        log::debug(spike_probes_target, "the engine took this app's first frame", {log::Field::text("app_id", app_id)});

    const Instant now = std::chrono::steady_clock::now();
    // A clock that went backwards also skips the pass. The probe time is stamped before the engine
    // check, so a pass without an engine still uses up the period.
    if (p.last_probe && (now < *p.last_probe || now - *p.last_probe < probe_period)) return;
    p.last_probe = now;
    if (!frames.engine) return;

    // Due on the first pass, or two seconds after the last color pass. A clock that went backwards
    // is not due.
    const bool colour_due = !p.last_colour_pass || (now >= *p.last_colour_pass && now - *p.last_colour_pass >= colour_period);
    if (colour_due && !settings.find_colors.empty() && !p.colour_search_over)
        search_the_colours(frames, settings.find_colors, now);

    // The center probe runs only when nothing else was asked for, and then the pass ends.
    if (settings.center_probe && settings.probe_points.empty() && settings.find_colors.empty() &&
        !settings.latency_point) {
        if (auto centre = frames.engine->spike_window_center())
            log::info(spike, "engine drew #" + hex(*centre) + " at the center of the browser's window");
        return;
    }
    for (const auto& [x, y] : settings.probe_points) {
        if (auto pixel = frames.engine->spike_pixel(x, y)) {
            log::info(spike, "engine drew #" + hex(*pixel) + " at (" + std::to_string(x) + "," + std::to_string(y) +
                                 ") of the browser's window");
            continue;
        }
        // A refused point is explained once. Later refusals of the same point are silent.
        if (!p.refused_points.insert({x, y}).second) continue;
        // Asking for the center tells apart a point outside the window from a browser that has
        // drawn nothing.
        if (auto centre = frames.engine->spike_window_center()) {
            log::warn(spike_probes_target,
                      "the probe refused this point but answered for the window's center, so the browser is drawing "
                      "and this point is outside its window",
                      {log::Field::plain("x", x), log::Field::plain("y", y),
                       log::Field::plain("center", "#" + hex(*centre))});
        } else {
            log::warn(spike_probes_target,
                      "the probe refused this point AND the window's center, so the browser has drawn nothing at all "
                      "\u2014 which is not a probe fault and would also stop viz ever releasing a client's buffer",
                      {log::Field::plain("x", x), log::Field::plain("y", y)});
        }
    }
}

}  // namespace velmora::compositor

/*
 * Parses the spike settings from the environment and measures input latency as a state machine
 * over samples of one screen pixel. Latency first samples until the pixel holds still for
 * floor_samples answers. It then runs rounds of a key press, the client's next commit, and polling
 * until the pixel changes, recording key-to-commit, commit-to-pixel and key-to-pixel spans. Budget
 * bounds how long each part may run, and the ways a round or run ends are counted for report.
 * Spread turns each list of spans into min, median and max for the report lines.
 */
#include "velmora/compositor/engine/latency.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* run_target = "velmora_compositor::latency_run";
constexpr const char* probes_target = "velmora_compositor::spike_probes";

// Always returns at least one part and keeps empty ones: "a,,b" gives a, an empty part and b, and
// an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto found = text.find(at);
        parts.push_back(text.substr(0, found));
        if (found == std::string_view::npos) return parts;
        text.remove_prefix(found + 1);
    }
}

template <class T>
std::optional<T> decimal(std::string_view text, bool signs) {
    // One leading '+' is accepted and dropped, and "+-5" is refused rather than read as negative.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    // A lone "-" is refused, and so is any leading '-' when signs is false. from_chars below must
    // then consume the whole text, so "12x" fails.
    if (text.empty() || text == "-" || (!signs && text.front() == '-')) return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string milliseconds(std::chrono::nanoseconds span) {
    char text[48];
    // Nanoseconds shown as milliseconds with two decimals; for example, 16666667 ns prints 16.67.
    std::snprintf(text, sizeof text, "%.2f", double(span.count()) / 1e6);
    return text;
}

std::optional<std::uint32_t> colour(std::string_view entry) {
    // The length is checked after dropping '#', so "00FF00" and "#00FF00" both count as six
    // digits.
    if (!entry.empty() && entry.front() == '#') entry.remove_prefix(1);
    const std::size_t length = entry.size();
    if (length != 6 && length != 8) return std::nullopt;
    std::string_view digits = entry;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Six digits get an opaque alpha: "#00FF00" parses to 0x0000FF00 and returns 0xFF00FF00. Eight
    // digits are returned as written.
    return length == 6 ? value | 0xFF000000u : value;
}

}  // namespace

std::optional<Budget> Budget::parse(std::string_view text) {
    // The text must be exactly three comma-separated non-negative integers: rounds, floor samples
    // and polls.
    const auto fields = split(text, ',');
    if (fields.size() != 3) return std::nullopt;
    const auto rounds = decimal<std::uint64_t>(text::trimmed(fields[0]), false);
    const auto floor = decimal<std::uint64_t>(text::trimmed(fields[1]), false);
    const auto polls = decimal<std::uint32_t>(text::trimmed(fields[2]), false);
    if (!rounds || !floor || !polls) return std::nullopt;
    std::uint64_t asks = 0;
    // The allowance of floor asks is eight per floor sample, saturating on overflow, then clamped
    // to 24..400. A floor of 5 gives 40, a floor of 2 gives 24, and a floor of 60 gives 400.
    if (__builtin_mul_overflow(*floor, std::uint64_t(8), &asks)) asks = std::numeric_limits<std::uint64_t>::max();
    asks = std::min<std::uint64_t>(std::max<std::uint64_t>(asks, 24), 400);
    // The fields in order are rounds, floor_samples, max_floor_asks, max_refusals_running (fixed
    // at 8) and max_polls.
    Budget budget{*rounds, *floor, asks, 8, *polls};
    // Rejects budgets that could not measure anything: zero rounds or polls, fewer than two floor
    // samples, or a floor of 400 or more, where the clamped allowance no longer exceeds it.
    if (budget.rounds == 0 || budget.max_polls == 0 || budget.floor_samples < 2 ||
        budget.max_floor_asks <= budget.floor_samples)
        return std::nullopt;
    return budget;
}

std::string Budget::debug() const {
    return "Budget { rounds: " + std::to_string(rounds) + ", floor_samples: " + std::to_string(floor_samples) +
           ", max_floor_asks: " + std::to_string(max_floor_asks) +
           ", max_refusals_running: " + std::to_string(max_refusals_running) +
           ", max_polls: " + std::to_string(max_polls) + " }";
}

// Splits at the first comma only, so "1,2,3" fails because "2,3" is not a number. Each half is
// trimmed and may be signed, so "10, -5" gives (10, -5).
std::optional<std::pair<std::int32_t, std::int32_t>> parse_point(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto x = decimal<std::int32_t>(text::trimmed(text.substr(0, comma)), true);
    const auto y = decimal<std::int32_t>(text::trimmed(text.substr(comma + 1)), true);
    if (!x || !y) return std::nullopt;
    return std::pair(*x, *y);
}

SpikeSettings SpikeSettings::read(const std::function<std::optional<std::string>(const char*)>& environment) {
    // A value that is not valid UTF-8 is treated as unset.
    const auto variable = [&](const char* name) -> std::optional<std::string> {
        auto value = environment(name);
        if (value && !utf8::valid(*value)) return std::nullopt;
        return value;
    };
    SpikeSettings settings;
    if (auto raw = variable("VELMORA_SPIKE_LATENCY")) {
        const std::string_view trimmed = text::trimmed(*raw);
        std::string lower(trimmed);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // The keyword is matched case-insensitively after trimming. Anything else must be an x,y
        // point, or no latency point is set.
        if (lower == "center") {
            settings.latency_point = LatencyCenter{};
        } else if (auto point = parse_point(trimmed)) {
            settings.latency_point = *point;
        } else {
            log::warn(run_target, "VELMORA_SPIKE_LATENCY: not `center` or an `x,y` point; no latency run",
                      {log::Field::text("raw", trimmed)});
        }
    }
    if (auto raw = variable("VELMORA_SPIKE_LATENCY_BUDGET")) {
        // A budget that is present but cannot be parsed leaves latency_budget empty, which
        // disables the run. An unset variable uses the default Budget.
        settings.latency_budget = Budget::parse(text::trimmed(*raw));
        if (!settings.latency_budget) {
            log::warn(run_target,
                      "VELMORA_SPIKE_LATENCY_BUDGET: not `rounds,floor,polls`, or nothing a run could measure with; no "
                      "latency run",
                      {log::Field::text("raw", *raw)});
        }
    } else {
        settings.latency_budget = Budget{};
    }
    if (auto raw = variable("VELMORA_SPIKE_PROBE")) {
        // Entries are separated by ';' and blank ones are skipped. Each bad entry is warned about
        // and dropped without affecting the others.
        for (std::string_view entry : split(*raw, ';')) {
            entry = text::trimmed(entry);
            if (entry.empty()) continue;
            if (auto point = parse_point(entry)) {
                settings.probe_points.push_back(*point);
            } else {
                log::warn(probes_target, "VELMORA_SPIKE_PROBE: not an `x,y` point; ignored",
                          {log::Field::text("entry", entry)});
            }
        }
    }
    if (auto raw = variable("VELMORA_SPIKE_FIND")) {
        for (std::string_view entry : split(*raw, ';')) {
            entry = text::trimmed(entry);
            if (entry.empty()) continue;
            if (auto found = colour(entry)) {
                settings.find_colors.push_back(*found);
            } else {
                log::warn(probes_target, "VELMORA_SPIKE_FIND: not an `RRGGBB` or `AARRGGBB` color; ignored",
                          {log::Field::text("entry", entry)});
            }
        }
    }
    // Only presence matters here: the variable turns the centre probe on even when it is empty,
    // and it bypasses the UTF-8 check above.
    settings.center_probe = environment("VELMORA_SPIKE_CENTER").has_value();
    return settings;
}

const SpikeSettings& spike_settings() {
    // Read once on the first call and kept for the life of the process, so later changes to the
    // environment are not seen.
    static const SpikeSettings settings = SpikeSettings::read([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
    return settings;
}

std::optional<Spread> Spread::of(const Samples& samples) {
    if (samples.empty()) return std::nullopt;
    Samples sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    // The median is the element at size/2 of the sorted copy, which is the upper middle for an
    // even count: of four samples, the third is picked.
    return Spread{sorted.size(), sorted.front(), sorted[sorted.size() / 2], sorted.back()};
}

std::string Spread::line(const std::optional<Spread>& spread, std::string_view name, std::chrono::nanoseconds frame) {
    const std::string lead = "latency " + std::string(name) + ": ";
    if (!spread) return lead + "nothing measured";
    std::string frames = "?";
    // The median is also given in display frames, so 25 ms over a 16.67 ms frame prints 1.5. A
    // zero frame prints "?".
    if (frame.count() != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", double(spread->median.count()) / double(frame.count()));
        frames = text;
    }
    return lead + "min " + milliseconds(spread->min) + ", median " + milliseconds(spread->median) + ", max " +
           milliseconds(spread->max) + " ms over " + std::to_string(spread->count) + " (median " + frames + " frames)";
}

Latency::Latency(Budget budget_) : budget(budget_) {
    // Checks the same rules Budget::parse enforces, plus that the refusal allowance lies between
    // zero and the floor asks allowance. A budget from parse always passes, because its allowance
    // is at least 24 and its refusal limit is 8.
    const bool measures = budget.rounds > 0 && budget.floor_samples >= 2 &&
                          budget.max_floor_asks > budget.floor_samples && budget.max_refusals_running > 0 &&
                          budget.max_refusals_running < budget.max_floor_asks && budget.max_polls > 0;
    if (!measures) invariant_broken("a budget that cannot measure anything: " + budget.debug());
}

void Latency::finish(LatencyOutcome how) {
    phase = LatencyPhase::Done;
    outcome = how;
}

// After the last round the run completes. Otherwise the next round goes straight to pressing, with
// no new floor.
void Latency::end_round() {
    ++rounds_done;
    if (rounds_done >= budget.rounds) {
        finish(LatencyOutcome::Completed);
    } else {
        phase = LatencyPhase::Pressing;
    }
}

void Latency::pressed(Instant at) {
    // The pixel sampled just before the press becomes the value the round waits to see change.
    check(last_pixel.has_value(), "a completed floor has answered");
    phase = LatencyPhase::AwaitingCommit;
    key_at = at;
    before_key = *last_pixel;
}

void Latency::committed(Instant at) {
    if (phase == LatencyPhase::Polling) {
        ++drew_while_polling;
        return;
    }
    // A commit while polling only counts a redraw, and commits in any phase other than awaiting a
    // commit are ignored.
    if (phase != LatencyPhase::AwaitingCommit) return;
    const auto since = std::max(std::chrono::nanoseconds(at - key_at), std::chrono::nanoseconds(0));
    // With a 16.67 ms frame, a commit more than 100 ms after the key ends the round as too late.
    // One under about 2.08 ms is passed over as too soon, and the round keeps waiting.
    if (since > frame * 6) {
        ++too_late;
        end_round();
    } else if (since < frame / 8) {
        ++too_soon;
    } else {
        key_to_commit.push_back(since);
        commit_at = at;
        compare = before_key;
        polls = 0;
        phase = LatencyPhase::Polling;
    }
}

void Latency::sampled(std::optional<std::uint32_t> pixel, Instant began, Instant at) {
    const bool floor_phase = phase == LatencyPhase::Starting || phase == LatencyPhase::Settling;
    if (!pixel) {
        // A refusal while a round is in flight ends the whole run, while in pressing or done it is
        // ignored.
        if (phase == LatencyPhase::AwaitingCommit || phase == LatencyPhase::Polling) return finish(LatencyOutcome::Unanswered);
        if (!floor_phase) return;
        // The total asks limit is checked before the run of refusals, and a refusal restarts the
        // floor from the beginning.
        if (++asked >= budget.max_floor_asks) return finish(LatencyOutcome::NeverStill);
        if (++refused_running >= budget.max_refusals_running) return finish(LatencyOutcome::Unanswered);
        floor.clear();
        phase = LatencyPhase::Starting;
        return;
    }
    last_pixel = *pixel;
    if (floor_phase) {
        if (++asked >= budget.max_floor_asks) return finish(LatencyOutcome::NeverStill);
        // The first answer, or any answer that differs from the reference, restarts the floor with
        // a new reference and is not itself a floor sample.
        if (phase == LatencyPhase::Starting || *pixel != reference) {
            floor.clear();
            reference = *pixel;
            equal = 0;
            refused_running = 0;
            phase = LatencyPhase::Settling;
            return;
        }
        // Floor samples are the time each matching sample took to answer. With five floor samples,
        // the pixel must answer the same value six times in a row before pressing.
        floor.push_back(at - began);
        ++equal;
        refused_running = 0;
        if (equal >= budget.floor_samples) phase = LatencyPhase::Pressing;
        return;
    }
    if (phase == LatencyPhase::AwaitingCommit) {
        // A pixel that changes before the client's commit cannot be the key's answer, so the round
        // is dropped as moved early.
        if (*pixel == before_key) return;
        ++moved_early;
        return end_round();
    }
    if (phase == LatencyPhase::Polling) {
        // The pixel is compared with its value before the key, and max_polls unchanged samples
        // abandon the round.
        if (*pixel == compare) {
            if (++polls >= budget.max_polls) {
                ++abandoned;
                end_round();
            }
            return;
        }
        // Both spans end at the time this sample finished.
        commit_to_pixel.push_back(at - commit_at);
        key_to_pixel.push_back(at - key_at);
        end_round();
    }
}

// Every count is reported even when it is zero, and a span list with no entries reads "nothing
// measured".
std::vector<std::string> Latency::report() const {
    std::vector<std::string> lines;
    lines.push_back("latency: the display frame is " + milliseconds(frame) + " ms");
    lines.push_back(Spread::line(Spread::of(floor), "floor", frame));
    lines.push_back(Spread::line(Spread::of(key_to_commit), "key to commit", frame));
    lines.push_back(Spread::line(Spread::of(commit_to_pixel), "commit to pixel", frame));
    lines.push_back(Spread::line(Spread::of(key_to_pixel), "key to pixel", frame));
    lines.push_back("latency: " + std::to_string(abandoned) + " round(s) abandoned by the client");
    lines.push_back("latency: " + std::to_string(moved_early) + " round(s) whose pixel moved before the client answered");
    lines.push_back("latency: " + std::to_string(too_late) +
                    " round(s) whose commit came too late to be the key's answer");
    lines.push_back("latency: " + std::to_string(too_soon) +
                    " commit(s) passed over for coming too soon to be the key's answer");
    lines.push_back("latency: " + std::to_string(drew_while_polling) +
                    " round(s) where the client drew again while polling");
    lines.push_back("latency: " + std::to_string(never_delivered) + " round(s) whose key was never delivered");
    switch (outcome) {
        case LatencyOutcome::Completed:
            lines.push_back("latency: the run completed");
            break;
        case LatencyOutcome::NeverStill:
            lines.push_back(
                "latency: the run gave up \u2014 the screen at the probe point never held still, so the probe could "
                "not be priced against it");
            break;
        case LatencyOutcome::Unanswered:
            lines.push_back("latency: the run gave up \u2014 the probe stopped answering");
            break;
    }
    return lines;
}

}  // namespace velmora::compositor

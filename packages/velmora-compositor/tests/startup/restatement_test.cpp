/*
 * Tests restate, which compares the configuration before a reload with the one after it and
 * returns a Restatement naming only what changed, with the new value where the change carries one.
 * It also tests the comparisons restate relies on: same_folder for paths, same_json for option
 * values, and output_scale, which turns a ratio and a limit into a whole scale. Each edit is a
 * pair of configuration texts parsed with parsed, and the expected Restatement is compared whole.
 */
#include "velmora/compositor/startup/restatement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "velmora/compositor/outputs/screens.hpp"

namespace velmora::compositor {
namespace {

// A text that does not parse adds a failure and returns a default Config, so one bad case does not
// stop the table.
config::Config parsed(const std::string& text) {
    auto config = config::Config::parse(text);
    if (!config) {
        ADD_FAILURE() << text << ": " << config.error().text();
        return {};
    }
    return std::move(config).value();
}

// A 32-character id, of the shape the web-store list takes.
const std::string web_store_id(32, 'a');

struct Edit {
    std::string name;
    std::string before;
    std::string after;
    Restatement changed;
};

TEST(Restatement, NamesExactlyWhatTheReloadChanged) {
    config::Config german = parsed(R"({"input": {"keyboard": {"xkb_layout": "de"}}})");
    config::Config icons = parsed(R"({"theme": {"icon_theme": "Papirus"}})");
    // Reordered keys, a path spelled another way, the displays alone, start-up commands and the
    // shell all yield an empty Restatement. Removing the PAM service is named with an empty
    // std::optional<std::string>.
    const std::vector<Edit> edits = {
        {"nothing", R"({"shell_options": {"a": 1}})", R"({"shell_options": {"a": 1}})", {}},
        {"shell options in another order", R"({"shell_options": {"a": 1, "b": {"c": [1, 2], "d": 2}}})",
         R"({"shell_options": {"b": {"d": 2, "c": [1, 2]}, "a": 1}})", {}},
        {"a shell option", R"({"shell_options": {"a": 1}})", R"({"shell_options": {"a": 2}})", {.keys = true}},
        {"the keyboard", "{}", R"({"input": {"keyboard": {"xkb_layout": "de"}}})",
         {.keyboard = german.input.keyboard, .keys = true}},
        {"a pointer", "{}", R"({"input": {"pointers": [{"device": "mouse", "display": "DP-1"}]}})",
         {.pointers = true}},
        {"the scale limit", "{}", R"({"output": {"max_scale": 1}})", {.max_scale = 1u}},
        {"the displays alone", "{}", R"({"output": {"displays": [{"name": "a", "size": [800, 600]}]}})", {}},
        {"an idle timeout", "{}", R"({"idle": {"blank_after_seconds": 60}})",
         {.idle = config::IdleConfig{.blank_after_seconds = 60}}},
        {"an omitted glob", "{}", R"({"files": {"omit": ["*.tmp"]}})",
         {.omit = parsed(R"({"files": {"omit": ["*.tmp"]}})").files.omit}},
        {"an unpacked folder written another way", R"({"extensions": {"unpacked": ["/opt/ext"]}})",
         R"({"extensions": {"unpacked": ["/opt//ext/"]}})", {}},
        {"a web-store id", "{}", R"({"extensions": {"web_store": [")" + web_store_id + R"("]}})",
         {.extensions = config::ExtensionsConfig{.web_store = {web_store_id}}}},
        {"a lockdown flag", "{}", R"({"lockdown": {"disable_camera": true}})",
         {.lockdown = config::LockdownConfig{.disable_camera = true}}},
        {"the PAM service left out", R"({"lock": {"pam_service": "login"}})", "{}",
         {.pam_service = std::optional<std::string>()}},
        {"the scheme alone", "{}", R"({"theme": {"mode": "light"}})", {.scheme = config::ThemeMode::light}},
        {"the icon theme", "{}", R"({"theme": {"icon_theme": "Papirus"}})", {.theme = icons.theme}},
        {"start-up commands and the shell", "{}", R"({"startup": {"commands": [["foot"]]}, "shell": "other"})", {}},
    };
    for (const Edit& edit : edits) {
        EXPECT_EQ(restate(parsed(edit.before), parsed(edit.after)), edit.changed) << edit.name;
    }
}

TEST(Restatement, FoldersAndJsonValues) {
    // Trailing slashes, doubled slashes and "." segments compare equal. A leading "./" against
    // none, an absolute path against a relative one, and an unresolved ".." all differ.
    EXPECT_TRUE(same_folder("/opt/ext", "/opt/ext/"));
    EXPECT_TRUE(same_folder("/opt//ext", "/opt/./ext"));
    EXPECT_TRUE(same_folder("./ext", "./ext/"));
    EXPECT_FALSE(same_folder("./ext", "ext"));
    EXPECT_FALSE(same_folder("/opt/ext", "opt/ext"));
    EXPECT_FALSE(same_folder("/opt/ext/..", "/opt"));

    // For a duplicated key, the last value wins. Arrays are compared in order, and 1 differs from
    // 1.0.
    EXPECT_TRUE(same_json(json::parse(R"({"a": 1, "a": 2})").value(), json::parse(R"({"a": 2})").value()));
    EXPECT_FALSE(same_json(json::parse("[1, 2]").value(), json::parse("[2, 1]").value()));
    EXPECT_FALSE(same_json(json::parse("1").value(), json::parse("1.0").value()));
    EXPECT_FALSE(same_json(json::parse(R"({"a": 1})").value(), json::parse(R"({"a": 1, "b": 1})").value()));
}

// The scale is the ratio rounded up, then capped by the limit, and never below 1. For example,
// 1.25 with limit 2 rounds up to 2, and 3.5 with limit 2 is capped at 2. NaN, infinity and a limit
// of 0 give 1.
TEST(OutputScale, TheRatioRoundedUpAndCappedByTheLimit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::tuple<double, std::uint32_t, std::uint32_t>> cases = {
        {2.0, 1, 1}, {2.0, 2, 2}, {1.25, 2, 2}, {3.5, 2, 2}, {1.0, 2, 1}, {0.5, 2, 1},
        {nan, 2, 1}, {inf, 2, 1}, {3.0, 0, 1}, {3.0, 8, 3}, {1e12, 4294967295u, 4294967295u},
    };
    for (const auto& [ratio, limit, scale] : cases)
        EXPECT_EQ(output_scale(ratio, limit), scale) << ratio << " " << limit;
}

}  // namespace
}  // namespace velmora::compositor

/*
 * Reads lines printed by a shell build and classifies each one as a BuildHeard. heard tries record
 * first and falls back to a Log that carries the raw line, so every line yields a value. record
 * needs a JSON object with a single string "step" plus the fields that step requires. bar and
 * BuildHeard::debug render the result for display.
 */
#include "velmora/launch/build_progress.hpp"

#include <optional>

#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/text.hpp"

namespace velmora::launch {
namespace {

using json::Value;

// The member's value when the key is there exactly once.
const Value* only(const json::Object& object, std::string_view key, bool& repeated) {
    // Returns the last match and sets repeated when the key appears more than once; every caller
    // treats repeated as unusable.
    const Value* found = nullptr;
    for (const auto& [name, value] : object) {
        if (name != key) continue;
        if (found) repeated = true;
        found = &value;
    }
    return found;
}

std::optional<std::string> text_field(const json::Object& object, std::string_view key) {
    bool repeated = false;
    const Value* value = only(object, key, repeated);
    // A key that is repeated, absent or not a string all give nullopt, so record gives up on the
    // whole line.
    if (repeated || !value || value->kind() != Value::Kind::String) return std::nullopt;
    return value->as_string();
}

std::optional<BuildHeard> record(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed || parsed->kind() != Value::Kind::Object) return std::nullopt;
    const json::Object& object = parsed->as_object();
    auto step = text_field(object, "step");
    if (!step) return std::nullopt;
    if (*step == "resolving") return BuildHeard{BuildHeard::Kind::Step, {Step::Kind::Resolving, {}}};
    if (*step == "bundling") return BuildHeard{BuildHeard::Kind::Step, {Step::Kind::Bundling, {}}};
    if (*step == "installing") {
        bool repeated = false;
        const Value* packages = only(object, "packages", repeated);
        // An empty packages array is accepted, but a single non-string item turns the whole line
        // into a Log.
        if (repeated || !packages || packages->kind() != Value::Kind::Array) return std::nullopt;
        Step installing{Step::Kind::Installing, {}};
        for (const Value& item : packages->as_array()) {
            if (item.kind() != Value::Kind::String) return std::nullopt;
            installing.packages.push_back(item.as_string());
        }
        return BuildHeard{BuildHeard::Kind::Step, std::move(installing)};
    }
    if (*step == "built") {
        auto root = text_field(object, "root");
        auto module = text_field(object, "module");
        if (!root || !module) return std::nullopt;
        return BuildHeard{BuildHeard::Kind::Built, {}, Shell{*root, *module}};
    }
    if (*step == "evaluated") {
        auto config = text_field(object, "config");
        if (!config) return std::nullopt;
        return BuildHeard{BuildHeard::Kind::Evaluated, {}, {}, *config};
    }
    if (*step == "failed") {
        auto why = text_field(object, "why");
        if (!why) return std::nullopt;
        return BuildHeard{BuildHeard::Kind::Failed, {}, {}, *why};
    }
    // An unrecognised step name, like any malformed record, makes heard keep the line as a Log.
    return std::nullopt;
}

}  // namespace

std::string BuildHeard::debug() const {
    switch (kind) {
    case Kind::Built:
        return "Built(" + shell.debug() + ")";
    case Kind::Evaluated:
        return "Evaluated(" + text::quoted(text) + ")";
    case Kind::Failed:
        return "Failed(" + text::quoted(text) + ")";
    case Kind::Log:
        return "Log(" + text::quoted(text) + ")";
    case Kind::Step:
        break;
    }
    // Step leaves the switch so that it shares this return with any kind value outside the listed
    // cases.
    return "Step(" + bar(step) + ")";
}

BuildHeard heard(std::string_view line) {
    if (auto read = record(line)) return std::move(*read);
    return BuildHeard{BuildHeard::Kind::Log, {}, {}, std::string(line)};
}

std::string bar(const Step& step) {
    switch (step.kind) {
    case Step::Kind::Resolving:
        return "[#--] building the shell: reading what it imports";
    case Step::Kind::Installing: {
        std::string names;
        // Packages {"a", "b"} give "a, b". An empty list leaves nothing after "installing ".
        for (const auto& name : step.packages) names += (names.empty() ? "" : ", ") + name;
        return "[##-] building the shell: installing " + names;
    }
    case Step::Kind::Bundling:
        break;
    }
    return "[###] building the shell: bundling";
}

}  // namespace velmora::launch

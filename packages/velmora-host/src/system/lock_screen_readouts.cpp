/*
 * Decides how far each system request may reach, by its kind and, for some, by a fixed list of
 * rules. reach() sends a set of kinds straight to Barred, Stop, Listen or WindowStates, grants
 * path requests SysRead only under /sys, and hands the remaining kinds to by_rule(), which gives
 * Readout only when a listed rule matches every field exactly. is_answered() tells which requests
 * get no reply.
 */
#include "velmora/host/system/lock_screen_readouts.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"

namespace velmora::host {

namespace {

using R = protocol::SystemRequest;

// Argument patterns: Exact needs that text, OneOf any listed text, NonEmpty any non-empty text,
// and Digits a run of ASCII digits in argv or an unsigned integer literal in a JSON body.
struct Exact {
    std::string_view text;
};
struct OneOf {
    std::vector<std::string_view> texts;
};
struct NonEmpty {};
struct Digits {};
using Pattern = std::variant<Exact, OneOf, NonEmpty, Digits>;

// A call rule fixes every name and the signature as exact strings; body holds one pattern per body
// element.
struct CallReadout {
    std::string_view destination, path, interface, member, signature;
    std::vector<Pattern> body;
};
// A match rule needs the sender; an absent path, interface or member must also be absent in the
// request, not merely anything.
struct MatchReadout {
    std::string_view sender;
    std::optional<std::string_view> path, interface, member;
};
struct RunReadout {
    std::vector<Pattern> argv;
    std::map<std::string, std::string> env;
};
using Readout = std::variant<CallReadout, MatchReadout, RunReadout>;

const std::vector<Readout>& lock_screen_readouts() {
    // Built once, on first use; function-local static initialisation is thread-safe in C++.
    static const std::vector<Readout> rules = [] {
        // A run rule's env must equal the request's env exactly, so these rules need LC_ALL=C and
        // nothing more.
        const std::map<std::string, std::string> c_locale{{"LC_ALL", "C"}};
        return std::vector<Readout>{
            CallReadout{"org.freedesktop.UPower", "/org/freedesktop/UPower/devices/DisplayDevice",
                        "org.freedesktop.DBus.Properties", "GetAll", "s", {Exact{"org.freedesktop.UPower.Device"}}},
            MatchReadout{"org.freedesktop.UPower", "/org/freedesktop/UPower/devices/DisplayDevice",
                         "org.freedesktop.DBus.Properties", "PropertiesChanged"},
            RunReadout{{Exact{"udevadm"}, Exact{"monitor"}, Exact{"--kernel"}, Exact{"--subsystem-match=backlight"}}, {}},
            CallReadout{"org.freedesktop.login1", "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session",
                        "SetBrightness", "ssu", {Exact{"backlight"}, NonEmpty{}, Digits{}}},
            RunReadout{{Exact{"pactl"}, Exact{"-f"}, Exact{"json"}, OneOf{{"info", "list", "subscribe"}}}, c_locale},
            RunReadout{{Exact{"pactl"}, Exact{"--"}, Exact{"set-sink-volume"}, NonEmpty{}, Digits{}}, c_locale},
            RunReadout{{Exact{"pactl"}, Exact{"--"}, Exact{"set-sink-mute"}, NonEmpty{}, OneOf{{"0", "1"}}}, c_locale},
            CallReadout{"org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", "", {}},
            MatchReadout{"org.bluez", std::nullopt, std::nullopt, std::nullopt},
        };
    }();
    return rules;
}

// The empty string fails, so Digits never accepts an empty argument.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool argument_fits(const Pattern& pattern, std::string_view argument) {
    if (const auto* exact = std::get_if<Exact>(&pattern)) return argument == exact->text;
    if (const auto* one_of = std::get_if<OneOf>(&pattern)) {
        return std::find(one_of->texts.begin(), one_of->texts.end(), argument) != one_of->texts.end();
    }
    if (std::holds_alternative<NonEmpty>(pattern)) return !argument.empty();
    // Digits is the last alternative and reached by elimination; a new Pattern alternative would
    // land here too.
    return all_digits(argument);
}

// Digits asks for a JSON number, so ["5"] fails where [5] fits; every other pattern asks for a
// string.
bool element_fits(const Pattern& pattern, const json::Value& element) {
    // The reader gives a non-negative integer literal (no sign, fraction or exponent) as unsigned.
    if (std::holds_alternative<Digits>(pattern)) return element.kind() == json::Value::Kind::Unsigned;
    if (element.kind() != json::Value::Kind::String) return false;
    return argument_fits(pattern, element.as_string());
}

bool body_fits(const std::vector<Pattern>& patterns, std::string_view body) {
    auto parsed = json::parse(body);
    // A body that does not parse, is not an array, or has a different element count never fits.
    if (!parsed || parsed->kind() != json::Value::Kind::Array) return false;
    const json::Array& elements = parsed->as_array();
    if (elements.size() != patterns.size()) return false;
    for (std::size_t k = 0; k < patterns.size(); ++k) {
        if (!element_fits(patterns[k], elements[k])) return false;
    }
    return true;
}

bool allows(const Readout& rule, const R::DbusCall& call) {
    const auto* readout = std::get_if<CallReadout>(&rule);
    // Only the system bus is allowed; the signature is compared as text, so a rule with "" fits
    // only an empty signature with body [].
    return readout != nullptr && call.bus == protocol::Bus::System && call.destination == readout->destination &&
           call.path == readout->path && call.interface == readout->interface && call.member == readout->member &&
           call.signature == readout->signature && body_fits(readout->body, call.body);
}

bool same(const std::optional<std::string>& given, const std::optional<std::string_view>& wanted) {
    if (given.has_value() != wanted.has_value()) return false;
    // Both absent fits; both present fits only when equal, so a request path "/" does not fit a
    // rule with no path.
    return !given || *given == *wanted;
}

bool allows(const Readout& rule, const R::DbusMatch& match) {
    const auto* readout = std::get_if<MatchReadout>(&rule);
    return readout != nullptr && match.bus == protocol::Bus::System && match.sender && *match.sender == readout->sender &&
           same(match.path, readout->path) && same(match.interface, readout->interface) &&
           same(match.member, readout->member);
}

bool allows(const Readout& rule, const R::Spawn& spawn) {
    const auto* readout = std::get_if<RunReadout>(&rule);
    // A working directory, a piped stdin or any difference in env bars the spawn, whatever its
    // argv.
    if (readout == nullptr || spawn.cwd || spawn.piped_stdin || spawn.env != readout->env) return false;
    if (spawn.argv.size() != readout->argv.size()) return false;
    for (std::size_t k = 0; k < spawn.argv.size(); ++k) {
        if (!argument_fits(readout->argv[k], spawn.argv[k])) return false;
    }
    return true;
}

template <class Request>
Reach by_rule(const Request& request) {
    // The first rule that allows the request decides; with none, it is barred.
    for (const Readout& rule : lock_screen_readouts()) {
        if (allows(rule, request)) return Reach::Readout;
    }
    return Reach::Barred;
}

// /sys and below, taken as written: no parent components, no relative paths.
bool under_sys(std::string_view path) {
    // Components are read as written: "//sys/./class" gives sys and class and passes,
    // "/sys/../etc" fails on the "..", and "/system" fails since its first component is not sys.
    // Links are not resolved here.
    if (!path.starts_with('/')) return false;
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string_view component =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component == "..") return false;
        if (!component.empty() && component != ".") components.push_back(component);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return !components.empty() && components.front() == "sys";
}

}  // namespace

Reach reach(const protocol::SystemRequest& request) {
    return std::visit(
        [](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            // Every alternative the else branch reaches needs an allows() overload, or by_rule()
            // does not compile for it.
            if constexpr (std::is_same_v<T, R::WriteFile> || std::is_same_v<T, R::Stdin> ||
                          std::is_same_v<T, R::Screenshot> || std::is_same_v<T, R::SendShell>) {
                return Reach::Barred;
            } else if constexpr (std::is_same_v<T, R::Unwatch> || std::is_same_v<T, R::CloseStdin> ||
                                 std::is_same_v<T, R::Kill>) {
                return Reach::Stop;
            } else if constexpr (std::is_same_v<T, R::ShellCommands> || std::is_same_v<T, R::IdleWarnings> ||
                                 std::is_same_v<T, R::UnlockRefusals> || std::is_same_v<T, R::WindowRequests>) {
                return Reach::Listen;
            } else if constexpr (std::is_same_v<T, R::SetWindowStates>) {
                return Reach::WindowStates;
            } else if constexpr (std::is_same_v<T, R::ReadFile> || std::is_same_v<T, R::ReadDir> ||
                                 std::is_same_v<T, R::Stat> || std::is_same_v<T, R::Watch>) {
                return under_sys(r.path) ? Reach::SysRead : Reach::Barred;
            } else {
                return by_rule(r);
            }
        },
        static_cast<const protocol::system_request::Alternatives&>(request));
}

bool is_answered(const protocol::SystemRequest& request) {
    // These four kinds get no reply; every other request is answered.
    return !std::holds_alternative<R::Unwatch>(request) && !std::holds_alternative<R::Stdin>(request) &&
           !std::holds_alternative<R::CloseStdin>(request) && !std::holds_alternative<R::Kill>(request);
}

}  // namespace velmora::host

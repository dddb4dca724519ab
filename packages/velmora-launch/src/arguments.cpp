/*
 * Parses the launcher's flag arguments into Arguments, refusing any flag that is unknown,
 * repeated, empty or missing its value. Arguments::parse walks the list. For each argument, split
 * cuts "--flag=value" at the first '=', the name is checked against the names already met and
 * against known_flags, and the value is stored in Given's slot for that flag; the value is either
 * the inline part or the argument that follows. After the walk, --chrome-socket and --session must
 * be present, the path flags become filesystem paths and the three switch flags go through
 * yes_or_no. ArgumentError::message and ArgumentError::debug render a failure for people and for
 * debugging.
 */
#include "velmora/launch/arguments.hpp"

#include <algorithm>
#include <vector>

#include "velmora/log.hpp"
#include "velmora/text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch {

namespace {

using ArgumentKind = ArgumentError::Kind;

// Builds an error that carries only the flag; the argument and value fields stay empty, which
// suits every kind except Unknown and NotYesOrNo.
ArgumentError refusal(ArgumentKind kind, std::string flag) {
    return {kind, std::move(flag), {}, {}};
}

constexpr std::string_view chrome_socket_flag = "--chrome-socket";
constexpr std::string_view session_flag = "--session";
constexpr std::string_view config_flag = "--config";
constexpr std::string_view engine_socket_flag = "--engine-socket";
constexpr std::string_view pam_confdir_flag = "--pam-confdir";
constexpr std::string_view launches_flag = "--launches";
constexpr std::string_view expect_a_page_flag = "--expect-a-page";
constexpr std::string_view scope_clients_flag = "--scope-clients";
constexpr std::string_view software_compositing_flag = "--software-compositing";

// The list parse checks names against. Given::slot needs a branch for each entry, because its
// fallback maps any other name to software_compositing.
constexpr std::string_view known_flags[] = {
    chrome_socket_flag, session_flag,       config_flag,
    engine_socket_flag, pam_confdir_flag,   launches_flag,
    expect_a_page_flag, scope_clients_flag, software_compositing_flag,
};

// The raw values, by option, as the walk over the arguments found them.
struct Given {
    std::optional<std::string> chrome_socket, session, config, engine_socket, pam_confdir,
        launches, expect_a_page, scope_clients, software_compositing;

    // parse calls this only with names already found in known_flags, or with names from its own
    // switches table, so reaching the final return means --software-compositing.
    std::optional<std::string>& slot(std::string_view flag) {
        if (flag == chrome_socket_flag) return chrome_socket;
        if (flag == session_flag) return session;
        if (flag == config_flag) return config;
        if (flag == engine_socket_flag) return engine_socket;
        if (flag == pam_confdir_flag) return pam_confdir;
        if (flag == launches_flag) return launches;
        if (flag == expect_a_page_flag) return expect_a_page;
        if (flag == scope_clients_flag) return scope_clients;
        return software_compositing;
    }
};

std::optional<std::filesystem::path> as_path(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    return std::filesystem::path(*raw);
}

}  // namespace

// The flag, the argument and the value in these messages have already passed through
// utf8::sanitized, either in split or in yes_or_no, or they are constant flag names.
std::string ArgumentError::message() const {
    switch (kind) {
        case ArgumentKind::Missing: return flag + " is required";
        case ArgumentKind::NeedsValue: return flag + " needs a value after it";
        case ArgumentKind::EmptyValue: return flag + " was given an empty value";
        case ArgumentKind::Repeated: return flag + " was given more than once";
        case ArgumentKind::Unknown: return "unknown argument " + argument;
        case ArgumentKind::NotYesOrNo: return flag + " takes yes or no, and was given " + value;
    }
    // Reached only when kind holds a value outside the six enumerators.
    invariant_broken("an argument error is one of six kinds");
}

std::string ArgumentError::debug() const {
    const auto with_flag = [&](std::string_view variant) {
        return std::string(variant) + " { flag: " + text::quoted(flag) + " }";
    };
    switch (kind) {
        case ArgumentKind::Missing: return with_flag("Missing");
        case ArgumentKind::NeedsValue: return with_flag("NeedsValue");
        case ArgumentKind::EmptyValue: return with_flag("EmptyValue");
        case ArgumentKind::Repeated: return with_flag("Repeated");
        case ArgumentKind::Unknown: return "Unknown { argument: " + text::quoted(argument) + " }";
        case ArgumentKind::NotYesOrNo:
            return "NotYesOrNo { flag: " + text::quoted(flag) + ", value: " + text::quoted(value) +
                   " }";
    }
    invariant_broken("an argument error is one of six kinds");
}

// Only the name is sanitized; the value keeps its bytes as given. "--a=b=c" gives name "--a" and
// value "b=c", and "--a=" gives an empty value, which parse then refuses.
Split split(std::string_view argument) {
    const size_t equals = argument.find('=');
    if (equals == std::string_view::npos) return {utf8::sanitized(argument), std::nullopt};
    return {utf8::sanitized(argument.substr(0, equals)), std::string(argument.substr(equals + 1))};
}

// The match is exact and case-sensitive, so "Yes", "true" and "1" are all refused with the
// sanitized value in the error.
Result<bool, ArgumentError> yes_or_no(std::string_view flag, std::string_view value) {
    if (value == "yes") return true;
    if (value == "no") return false;
    return fail(ArgumentError{ArgumentKind::NotYesOrNo, std::string(flag), {}, utf8::sanitized(value)});
}

Result<Arguments, ArgumentError> Arguments::parse(std::span<const std::string> arguments) {
    std::vector<std::string> met;
    Given given;
    for (size_t i = 0; i < arguments.size(); ++i) {
        Split piece = split(arguments[i]);
        // Only names are compared, so "--session=a" followed by "--session b" counts as a repeat.
        // The repeat check runs before the known-flag check.
        if (std::find(met.begin(), met.end(), piece.name) != met.end()) {
            return fail(refusal(ArgumentKind::Repeated, std::move(piece.name)));
        }
        met.push_back(piece.name);
        if (std::find(std::begin(known_flags), std::end(known_flags), piece.name) ==
            std::end(known_flags)) {
            return fail(ArgumentError{ArgumentKind::Unknown, {}, std::move(piece.name), {}});
        }
        // A value taken from the next argument is never added to met, so "--config --session" sets
        // config to "--session" and leaves --session still missing.
        if (!piece.value) {
            // The next argument is the value whatever it holds, even "--session".
            if (i + 1 == arguments.size()) {
                return fail(refusal(ArgumentKind::NeedsValue, std::move(piece.name)));
            }
            piece.value = arguments[++i];
        }
        // Both "--flag=" and "--flag" followed by an empty argument are refused here.
        if (piece.value->empty()) return fail(refusal(ArgumentKind::EmptyValue, std::move(piece.name)));
        given.slot(piece.name) = std::move(piece.value);
    }

    // Required flags are checked only after the whole walk, so an unknown or repeated flag
    // anywhere in the list is reported before a missing one.
    if (!given.chrome_socket) return fail(refusal(ArgumentKind::Missing, std::string(chrome_socket_flag)));
    if (!given.session) return fail(refusal(ArgumentKind::Missing, std::string(session_flag)));

    Arguments parsed;
    parsed.chrome_socket = *given.chrome_socket;
    parsed.session = *given.session;
    parsed.config = as_path(given.config);
    parsed.engine_socket = as_path(given.engine_socket);
    parsed.pam_confdir = as_path(given.pam_confdir);
    parsed.launches = as_path(given.launches);
    // Each switch pairs a flag with the field it sets. A flag that was not given leaves its field
    // at the value it already has in Arguments.
    const std::pair<std::string_view, bool*> switches[] = {
        {expect_a_page_flag, &parsed.expect_a_page},
        {scope_clients_flag, &parsed.scope_clients},
        {software_compositing_flag, &parsed.software_compositing},
    };
    for (const auto& [flag, field] : switches) {
        const std::optional<std::string>& raw = given.slot(flag);
        if (!raw) continue;
        auto answer = yes_or_no(flag, *raw);
        if (!answer) return fail(std::move(answer).error());
        *field = *answer;
    }
    return parsed;
}

}  // namespace velmora::launch

/*
 * Carries out the launcher's command line. run parses it with command_line, then starts a desktop,
 * prints help, or hands a verb to verb. Most verbs become one control request that ask sends to
 * the desktop named by VELMORA_SOCK. check-config, the power verbs, and install-app and
 * uninstall-app do their work without asking the desktop. Every path returns either an exit status
 * or a message for main to print.
 */
#include "run.hpp"

#include <cstdlib>
#include <iostream>
#include <optional>

#include "power_verb.hpp"
#include "velmora/launch/address.hpp"
#include "velmora/launch/app_entry.hpp"
#include "velmora/launch/asking.hpp"
#include "velmora/launch/cli.hpp"
#include "velmora/launch/config_check.hpp"
#include "velmora/launch/curl.hpp"
#include "velmora/launch/desktop.hpp"
#include "velmora/launch/install_app.hpp"
#include "velmora/launch/uninstall_app.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch {

namespace {

// A variable that is set but not valid UTF-8 is treated as unset, for VELMORA_SOCK and for the
// lookups data_home makes.
std::optional<std::string> environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || !utf8::valid(value)) return std::nullopt;
    return std::string(value);
}

Result<int, std::string> ask(const control::Request& request) {
    return asked(request, environment("VELMORA_SOCK"), std::cout, std::cerr);
}

// The file as typed made absolute against the working directory; no link is resolved.
Result<std::string, std::string> absolute_file(const std::string& file) {
    const std::string shown = utf8::sanitized(file);
    if (file.empty()) return fail("cannot tell where " + shown + " is: cannot make an empty path absolute");
    // With the working directory /srv, "shot.png" becomes "/srv/shot.png". With the working
    // directory "/", the extra slash is skipped and the result is "/shot.png".
    if (file.starts_with('/')) return file;
    auto here = working_directory();
    if (!here) return fail("cannot tell where " + shown + " is: " + here.error().text());
    return *here + (here->ends_with('/') ? "" : "/") + file;
}

// The typed text is resolved against typed_in's directory by address::url_for; app selects an
// OpenApp request, otherwise an OpenUrl request.
Result<int, std::string> open(const std::string& typed, bool app) {
    auto here = typed_in();
    if (!here) return fail(std::move(here).error());
    const std::string url = address::url_for(typed, *here);
    if (app) return ask(control::requests::OpenApp{url});
    return ask(control::requests::OpenUrl{url});
}

Result<int, std::string> verb(const VerbLine& line) {
    using cli::Verb;
    const std::vector<std::string>& arguments = line.arguments;
    // arguments[0] is read without a bounds check because verb_line has already refused each
    // one-argument verb given nothing. Screenshot and DisableWhileTyping check for emptiness
    // themselves.
    switch (line.verb) {
    case Verb::WhichShell:
        return ask(control::requests::WhichShell{});
    case Verb::LoadShell: {
        auto shell = shell_to_load(arguments[0]);
        if (!shell) return fail(std::move(shell).error());
        return ask(control::requests::LoadShell{shell->root, shell->module});
    }
    case Verb::OpenUrl:
        return open(arguments[0], false);
    case Verb::OpenApp:
        return open(arguments[0], true);
    case Verb::RunApp: {
        auto here = typed_in();
        if (!here) return fail(std::move(here).error());
        auto entry = app_entry(arguments[0], *here);
        if (!entry) return fail(std::move(entry).error());
        return ask(control::requests::RunApp{entry->root, entry->module});
    }
    case Verb::Screenshot: {
        if (arguments.empty()) return ask(control::requests::Screenshot{});
        auto file = absolute_file(arguments[0]);
        if (!file) return fail(std::move(file).error());
        return ask(control::requests::Screenshot{*file});
    }
    case Verb::SendShell:
        return ask(control::requests::SendShell{arguments});
    case Verb::DisableWhileTyping: {
        control::requests::DisableWhileTyping request;
        // "on" and "off" map directly, and anything else, which verb_line limits to "toggle",
        // becomes Toggle. With no argument, request.to keeps its default.
        if (!arguments.empty()) {
            request.to = arguments[0] == "on" ? control::Switch::On : arguments[0] == "off" ? control::Switch::Off : control::Switch::Toggle;
        }
        return ask(request);
    }
    case Verb::CheckConfig:
        if (auto message = config_check::check(arguments[0])) return fail(std::move(*message));
        return 0;
    case Verb::PowerOff:
        return power_verb(power::Power::PowerOff);
    case Verb::Reboot:
        return power_verb(power::Power::Reboot);
    case Verb::LogOut:
        return power_verb(power::Power::LogOut);
    case Verb::InstallApp: {
        // data_home is handed the environment function, so its variables also go through the UTF-8
        // check.
        const auto home = data_home(environment);
        if (!home) return fail(std::string("nowhere to install apps -- neither XDG_DATA_HOME nor HOME is set"));
        auto entry = install_app(arguments[0], *home, curl);
        if (!entry) return fail(entry.error().message());
        std::cout << *entry << '\n';
        return 0;
    }
    case Verb::UninstallApp: {
        const auto home = data_home(environment);
        if (!home) return fail(std::string("no apps to uninstall -- neither XDG_DATA_HOME nor HOME is set"));
        auto removed = uninstall_app(arguments[0], *home);
        if (!removed) return fail(removed.error().message());
        for (const std::string& path : *removed) std::cout << "removed " << utf8::sanitized(path) << '\n';
        return 0;
    }
    }
    // Reached only if line.verb holds a value that none of the cases cover.
    return 1;
}

}  // namespace

Result<int, std::string> run(std::span<const std::string> arguments) {
    auto line = command_line(arguments);
    if (!line) return fail(line.error().message());
    // A line without a verb starts a desktop with the shell and config it named, either of which
    // may be absent.
    if (const auto* desk = std::get_if<DesktopLine>(&*line)) return desktop(desk->shell, desk->config);
    if (std::holds_alternative<HelpLine>(*line)) {
        std::cout << help_text();
        return 0;
    }
    return verb(std::get<VerbLine>(*line));
}

}  // namespace velmora::launch

// Reading the launcher's command line and the words of its refusals.
#include "velmora/launch/cli.hpp"

#include <unistd.h>

#include <array>
#include <climits>
#include <utility>

#include "velmora/sys_error.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch {

namespace cli {

namespace {

// Spellings must match exactly; cli::verb scans the table in order and returns the first match.
// The template count of 14 must equal the number of entries.
constexpr std::array<std::pair<std::string_view, Verb>, 14> verbs{{
    {"which-shell", Verb::WhichShell},
    {"load-shell", Verb::LoadShell},
    {"open-url", Verb::OpenUrl},
    {"open-app", Verb::OpenApp},
    {"run-app", Verb::RunApp},
    {"screenshot", Verb::Screenshot},
    {"send-shell", Verb::SendShell},
    {"disable-while-typing", Verb::DisableWhileTyping},
    {"check-config", Verb::CheckConfig},
    {"power-off", Verb::PowerOff},
    {"reboot", Verb::Reboot},
    {"log-out", Verb::LogOut},
    {"install-app", Verb::InstallApp},
    {"uninstall-app", Verb::UninstallApp},
}};

}  // namespace

// Any word that is not a verb spelling gives nullopt, and command_line then reads the whole line
// as a desktop line.
std::optional<Verb> verb(std::string_view word) {
    for (const auto& [spelling, verb] : verbs) {
        if (spelling == word) return verb;
    }
    return std::nullopt;
}

}  // namespace cli

namespace {

// The message of a verb given nothing: the sentence, an empty line and an example.
std::string with_example(std::string_view sentence, std::string_view example) {
    // with_example("a:", "velmora x") gives "a:\n\n    velmora x\n".
    return std::string(sentence) + "\n\n    " + std::string(example) + "\n";
}

using CliKind = CliError::Kind;

// The missing-argument and extra-argument cases of the verbs that take exactly one argument.
struct OneArgument {
    cli::Verb verb;
    // The error kind for the verb given no argument.
    CliKind none;
    // The error kind for the verb given a second argument; that argument is the one reported.
    CliKind more;
};

// These seven verbs are exactly the ones the switch in verb_line leaves to its default branch, so
// that branch always finds its verb here.
constexpr std::array<OneArgument, 7> one_argument{{
    {cli::Verb::LoadShell, CliKind::NoShellToLoad, CliKind::OneShellToLoad},
    {cli::Verb::OpenUrl, CliKind::NoAddressToOpen, CliKind::OneAddressToOpen},
    {cli::Verb::OpenApp, CliKind::NoAppToOpen, CliKind::OneAppToOpen},
    {cli::Verb::RunApp, CliKind::NoModuleToRun, CliKind::OneModuleToRun},
    {cli::Verb::InstallApp, CliKind::NoSiteToInstall, CliKind::OneSiteToInstall},
    {cli::Verb::UninstallApp, CliKind::NoAppToUninstall, CliKind::OneAppToUninstall},
    {cli::Verb::CheckConfig, CliKind::NoConfigToCheck, CliKind::OneConfigToCheck},
}};

// "--config" takes the next argument as its path whatever it is, and any other argument is the
// shell. "shell.js --config a.json" sets both. "--config=a.json" is not matched and becomes the
// shell, and a second shell gives TooManyArguments naming it.
Result<CommandLine, CliError> desktop_line(std::span<const std::string> arguments) {
    DesktopLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--config") {
            if (i + 1 == arguments.size()) return fail(CliError{CliKind::ConfigWithoutPath, {}, {}});
            const std::string& path = arguments[++i];
            // The second path has already been consumed and is carried in the error, so the
            // message can name it.
            if (line.config) return fail(CliError{CliKind::ConfigTwice, path, {}});
            line.config = path;
        } else {
            if (line.shell) return fail(CliError{CliKind::TooManyArguments, argument, {}});
            line.shell = argument;
        }
    }
    return CommandLine(std::move(line));
}

Result<CommandLine, CliError> verb_line(cli::Verb verb, std::string_view word, std::span<const std::string> rest) {
    using cli::Verb;
    // The arguments are copied before validation; a refusal below discards the line.
    VerbLine line{verb, std::vector<std::string>(rest.begin(), rest.end())};
    switch (verb) {
    case Verb::WhichShell:
    case Verb::PowerOff:
    case Verb::Reboot:
    case Verb::LogOut:
        // The error carries the verb word and only the first extra argument.
        if (!rest.empty()) return fail(CliError{CliKind::TakesNoArguments, std::string(word), rest[0]});
        break;
    case Verb::Screenshot:
        // The second file is the one named in the error.
        if (rest.size() > 1) return fail(CliError{CliKind::OneScreenshotFile, rest[1], {}});
        break;
    case Verb::SendShell:
        if (rest.empty()) return fail(CliError{CliKind::NoShellCommand, {}, {}});
        break;
    case Verb::DisableWhileTyping:
        if (!rest.empty()) {
            // The match is exact and lowercase. A second word is reported together with the first,
            // so "on off" gives NotASwitch with "on off".
            const bool known = rest[0] == "on" || rest[0] == "off" || rest[0] == "toggle";
            if (!known) return fail(CliError{CliKind::NotASwitch, rest[0], {}});
            if (rest.size() > 1) return fail(CliError{CliKind::NotASwitch, rest[0] + " " + rest[1], {}});
        }
        break;
    default:
        // Only the entry for this verb applies, and each verb in the table must have exactly one
        // argument.
        for (const OneArgument& one : one_argument) {
            if (one.verb != verb) continue;
            if (rest.empty()) return fail(CliError{one.none, {}, {}});
            if (rest.size() > 1) return fail(CliError{one.more, rest[1], {}});
        }
        break;
    }
    return CommandLine(std::move(line));
}

}  // namespace

// Also the message for CliKind::WhichShell, so asking for help and that refusal print the same
// text.
std::string help_text() {
    return "which shell? Give one, or name it in your config:\n"
           "\n"
           "    velmora ./my-desktop/dist/shell.js\n"
           "    velmora @velmora-desktop/tressil\n"
           "\n"
           "A config is ~/.config/velmora/velmora.{ts,tsx,js,mjs,json}, or --config <path>: a module's `Shell` "
           "export, or a JSON config's \"shell\", is the shell when none is given.\n"
           "Or a command for the desktop already running: which-shell, load-shell <shell>, open-url <url>, "
           "open-app <url>, run-app <module>, screenshot [file], or send-shell <command>\u2026, or "
           "disable-while-typing [on|off|toggle]. Or check-config <file> to check a config without running it, "
           "or power-off or reboot to turn the computer off or restart it, or log-out to end the login session, "
           "or install-app <url> to add a site to your applications, or uninstall-app <url> to remove one.\n";
}

std::string CliError::message() const {
    // given is sanitized once for all the messages; extra is sanitized separately where it is
    // used.
    const std::string g = utf8::sanitized(given);
    switch (kind) {
    case CliKind::WhichShell:
        return help_text();
    case CliKind::TooManyArguments:
        return "too many arguments: " + g + ". A desktop is one shell, and which one is the whole command line.";
    case CliKind::TakesNoArguments:
        return g + " takes no arguments, and it was given " + utf8::sanitized(extra) + ".";
    case CliKind::NoShellToLoad:
        return with_example("load-shell takes the path to the JavaScript module the shell you want is, and was given nothing:",
                            "velmora load-shell ./my-desktop/dist/shell.js");
    case CliKind::OneShellToLoad:
        return "load-shell takes one shell, and it was given " + g +
               " as well. A desktop serves one shell at a time, and it read its config when it started \u2014 so "
               "there is no --config here either.";
    case CliKind::NoAddressToOpen:
        return with_example("open-url takes the address to open, and was given nothing:",
                            "velmora open-url https://example.org");
    case CliKind::OneAddressToOpen:
        return "open-url takes one address, and it was given " + g + " as well. One address is one browser window.";
    case CliKind::NoAppToOpen:
        return with_example("open-app takes the address of the app to open, and was given nothing:",
                            "velmora open-app https://app.example.org");
    case CliKind::OneAppToOpen:
        return "open-app takes one address, and it was given " + g + " as well. One address is one app window.";
    case CliKind::NoModuleToRun:
        return with_example("run-app takes the app module to run, and was given nothing:",
                            "velmora run-app ./notes/notes.js");
    case CliKind::OneModuleToRun:
        return "run-app takes one module, and it was given " + g + " as well. One module is one app window.";
    case CliKind::NoSiteToInstall:
        return with_example("install-app takes the address of the site to install, and was given nothing:",
                            "velmora install-app https://app.example.org");
    case CliKind::OneSiteToInstall:
        return "install-app takes one address, and it was given " + g + " as well. One address is one app.";
    case CliKind::NoAppToUninstall:
        return with_example("uninstall-app takes the address the app opens, and was given nothing:",
                            "velmora uninstall-app https://app.example.org/");
    case CliKind::OneAppToUninstall:
        return "uninstall-app takes one address, and it was given " + g + " as well. One address is one app.";
    case CliKind::OneScreenshotFile:
        return "screenshot takes one file, and it was given " + g + " as well.";
    case CliKind::NoShellCommand:
        return with_example("send-shell takes the command to send the shell, and was given nothing:",
                            "velmora send-shell focus right");
    case CliKind::NotASwitch:
        return "disable-while-typing takes on, off or toggle, or nothing to print the setting, and was given " + g + ".";
    case CliKind::NoConfigToCheck:
        return with_example("check-config takes the config file to check, and was given nothing:",
                            "velmora check-config ~/.config/velmora/velmora.json");
    case CliKind::OneConfigToCheck:
        return "check-config takes one config, and it was given " + g + " as well.";
    case CliKind::ConfigWithoutPath:
        return "--config takes the path to the compositor's config file and was given nothing. Leaving the flag off "
               "reads ~/.config/velmora/velmora.{ts,tsx,js,mjs,json} and runs the defaults when there is none, which "
               "is what an empty one looks like it means.";
    case CliKind::ConfigTwice:
        return "--config twice, the second naming " + g +
               ". A desktop is one config, and quietly keeping one of the two is how a desk comes up wearing "
               "settings nobody chose.";
    }
    // Reached only for a kind outside the listed enumerators, which gives an empty message.
    return {};
}

Result<CommandLine, CliError> command_line(std::span<const std::string> arguments) {
    // No arguments at all start a desktop with neither a shell nor a config named, leaving the
    // choice to the config found on disk.
    if (arguments.empty()) return CommandLine(DesktopLine{});
    // Asking for help is no shell to start, nor a package to build.
    if (arguments[0] == "--help" || arguments[0] == "-h") return CommandLine(HelpLine{});
    // Only the first argument is looked up as a verb, so "shell.js which-shell" goes to
    // desktop_line and is refused as too many arguments.
    if (const auto verb = cli::verb(arguments[0])) return verb_line(*verb, arguments[0], arguments.subspan(1));
    return desktop_line(arguments);
}

Result<std::string, SysError> working_directory() {
    // A working directory longer than PATH_MAX makes getcwd fail, and that failure is returned as
    // a SysError.
    std::string buffer(PATH_MAX, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return fail(SysError::last());
    // getcwd writes a NUL-terminated path, so cutting at the first NUL drops the unused part of
    // the buffer.
    buffer.resize(buffer.find('\0'));
    return buffer;
}

}  // namespace velmora::launch

#pragma once
// The launcher's command line: a verb and its arguments, or the desktop to start.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

#include "velmora/launch/running_launcher.hpp"

namespace velmora::launch {

namespace cli {

enum class Verb {
    WhichShell,
    LoadShell,
    OpenUrl,
    OpenApp,
    RunApp,
    Screenshot,
    SendShell,
    DisableWhileTyping,
    CheckConfig,
    PowerOff,
    Reboot,
    LogOut,
    InstallApp,
    UninstallApp,
};

// The verb a first argument spells exactly, if any.
std::optional<Verb> verb(std::string_view word);

}  // namespace cli

// Why a command line was refused. `given` is the argument the message names (the verb
// word for TakesNoArguments, whose extra argument is `extra`).
struct CliError {
    enum class Kind {
        WhichShell,
        TooManyArguments,
        TakesNoArguments,
        NoShellToLoad,
        OneShellToLoad,
        NoAddressToOpen,
        OneAddressToOpen,
        NoAppToOpen,
        OneAppToOpen,
        NoModuleToRun,
        OneModuleToRun,
        NoSiteToInstall,
        OneSiteToInstall,
        NoAppToUninstall,
        OneAppToUninstall,
        OneScreenshotFile,
        NoShellCommand,
        NotASwitch,
        NoConfigToCheck,
        OneConfigToCheck,
        ConfigWithoutPath,
        ConfigTwice,
    };

    Kind kind;
    std::string given;
    std::string extra;

    // The text main prints after "velmora: "; arguments that are not UTF-8 show U+FFFD.
    std::string message() const;
    bool operator==(const CliError&) const = default;
};

// What `velmora` alone prints when no shell is configured: the WhichShell message.
std::string help_text();

// A desktop to start, with the shell and the configuration as given.
struct DesktopLine {
    std::optional<std::string> shell;
    std::optional<std::string> config;
    bool operator==(const DesktopLine&) const = default;
};

// A verb with its arguments, already counted: every verb got what it takes.
struct VerbLine {
    cli::Verb verb;
    std::vector<std::string> arguments;
    bool operator==(const VerbLine&) const = default;
};

// "--help" or "-h" as the first argument: the help text, asked for.
struct HelpLine {
    bool operator==(const HelpLine&) const = default;
};

using CommandLine = std::variant<DesktopLine, VerbLine, HelpLine>;

// The arguments after the program name.
Result<CommandLine, CliError> command_line(std::span<const std::string> arguments);

// The working directory, or the system's error.
Result<std::string, SysError> working_directory();

}  // namespace velmora::launch

// The command line as a user types it: every refusal, word for word, on standard error.
#include <gtest/gtest.h>

#include "program.hpp"
#include "velmora/launch/cli.hpp"

namespace velmora::launch {
namespace {

using testing::velmora;

struct Refusal {
    std::vector<std::string> arguments;
    std::string message;  // after "velmora: ", before main's newline
};

const std::vector<Refusal> refusals{
    {{"a.js", "b.js"}, "too many arguments: b.js. A desktop is one shell, and which one is the whole command line."},
    {{"which-shell", "now"}, "which-shell takes no arguments, and it was given now."},
    {{"power-off", "-f", "x"}, "power-off takes no arguments, and it was given -f."},
    {{"reboot", "x"}, "reboot takes no arguments, and it was given x."},
    {{"log-out", ""}, "log-out takes no arguments, and it was given ."},
    {{"load-shell"},
     "load-shell takes the path to the JavaScript module the shell you want is, and was given nothing:\n\n"
     "    velmora load-shell ./my-desktop/dist/shell.js\n"},
    {{"load-shell", "--config", "c.json"},
     "load-shell takes one shell, and it was given c.json as well. A desktop serves one shell at a time, and it "
     "read its config when it started \u2014 so there is no --config here either."},
    {{"open-url"},
     "open-url takes the address to open, and was given nothing:\n\n    velmora open-url https://example.org\n"},
    {{"open-url", "a", "b", "c"},
     "open-url takes one address, and it was given b as well. One address is one browser window."},
    {{"open-app"},
     "open-app takes the address of the app to open, and was given nothing:\n\n"
     "    velmora open-app https://app.example.org\n"},
    {{"open-app", "a", "b"}, "open-app takes one address, and it was given b as well. One address is one app window."},
    {{"run-app"},
     "run-app takes the app module to run, and was given nothing:\n\n    velmora run-app ./notes/notes.js\n"},
    {{"run-app", "a.js", "b.js"},
     "run-app takes one module, and it was given b.js as well. One module is one app window."},
    {{"install-app"},
     "install-app takes the address of the site to install, and was given nothing:\n\n"
     "    velmora install-app https://app.example.org\n"},
    {{"install-app", "https://a", "https://b"},
     "install-app takes one address, and it was given https://b as well. One address is one app."},
    {{"uninstall-app"},
     "uninstall-app takes the address the app opens, and was given nothing:\n\n"
     "    velmora uninstall-app https://app.example.org/\n"},
    {{"uninstall-app", "https://a", "https://b"},
     "uninstall-app takes one address, and it was given https://b as well. One address is one app."},
    {{"screenshot", "a.png", "b.png"}, "screenshot takes one file, and it was given b.png as well."},
    {{"send-shell"},
     "send-shell takes the command to send the shell, and was given nothing:\n\n    velmora send-shell focus right\n"},
    {{"disable-while-typing", "On"},
     "disable-while-typing takes on, off or toggle, or nothing to print the setting, and was given On."},
    {{"disable-while-typing", "on", "off"},
     "disable-while-typing takes on, off or toggle, or nothing to print the setting, and was given on off."},
    {{"check-config"},
     "check-config takes the config file to check, and was given nothing:\n\n"
     "    velmora check-config ~/.config/velmora/velmora.json\n"},
    {{"check-config", "a.json", "b.json"}, "check-config takes one config, and it was given b.json as well."},
    {{"shell.js", "--config"},
     "--config takes the path to the compositor's config file and was given nothing. Leaving the flag off reads "
     "~/.config/velmora/velmora.{ts,tsx,js,mjs,json} and runs the defaults when there is none, which is what an "
     "empty one looks like it means."},
    {{"--config", "a.json", "--config"},
     "--config takes the path to the compositor's config file and was given nothing. Leaving the flag off reads "
     "~/.config/velmora/velmora.{ts,tsx,js,mjs,json} and runs the defaults when there is none, which is what an "
     "empty one looks like it means."},
    {{"--config", "a.json", "--config", "b.json"},
     "--config twice, the second naming b.json. A desktop is one config, and quietly keeping one of the two is how "
     "a desk comes up wearing settings nobody chose."},
    {{"--config", "c.json", "load-shell", "x"},
     "too many arguments: x. A desktop is one shell, and which one is the whole command line."},
    {{"screenshot", ""}, "cannot tell where  is: cannot make an empty path absolute"},
};

TEST(CommandLine, EveryRefusalIsOneMessageOnStandardErrorWithStatusOne) {
    for (const Refusal& refusal : refusals) {
        const testing::Ran ran = velmora(refusal.arguments);
        EXPECT_EQ(ran.status, 1) << refusal.message;
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, "velmora: " + refusal.message + "\n");
    }
}

TEST(CommandLine, TheHelpTextIsTheMessageOfAnUnnamedShell) {
    const std::string help = CliError{CliError::Kind::WhichShell, {}, {}}.message();
    EXPECT_EQ(help,
              "which shell? Give one, or name it in your config:\n"
              "\n"
              "    velmora ./my-desktop/dist/shell.js\n"
              "    velmora @velmora-desktop/tressil\n"
              "\n"
              "A config is ~/.config/velmora/velmora.{ts,tsx,js,mjs,json}, or --config <path>: a module's `Shell` "
              "export, or a JSON config's \"shell\", is the shell when none is given.\n"
              "Or a command for the desktop already running: which-shell, load-shell <shell>, open-url <url>, "
              "open-app <url>, run-app <module>, screenshot [file], or send-shell <command>\u2026, or "
              "disable-while-typing [on|off|toggle]. Or check-config <file> to check a config without running it, "
              "or power-off or reboot to turn the computer off or restart it, or log-out to end the login "
              "session, or install-app <url> to add a site to your applications, or uninstall-app <url> to remove "
              "one.\n");
    EXPECT_EQ(help, help_text());
}

TEST(CommandLine, HelpAskedForIsTheHelpTextOnStandardOutputWithStatusZero) {
    for (const char* asked : {"--help", "-h"}) {
        const testing::Ran ran = velmora({asked});
        EXPECT_EQ(ran.status, 0) << asked;
        EXPECT_EQ(ran.out, help_text()) << asked;
        EXPECT_EQ(ran.err, "") << asked;
    }
}

TEST(CommandLine, LoadShellNamesABuilderAnswerThatIsNoBuild) {
    const testing::Scratch scratch;
    scratch.put("mine.ts", "export const shell = 1;\n");
    const std::string builder = scratch.put("builder", "#!/bin/sh\necho '{\"step\":\"evaluated\",\"config\":\"/c/config.json\"}'\n",
                                            std::filesystem::perms::owner_all);
    const testing::Ran ran = velmora({"load-shell", "mine.ts"},
                                     {"PATH=/usr/bin:/bin", "HOME=" + scratch.at("home"), "VELMORA_BUILDER=" + builder},
                                     scratch.path());
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "velmora: the shell builder answered a build with Evaluated(\"/c/config.json\")\n");
}

TEST(CommandLine, ADesktopLineTakesItsConfigOnEitherSideOfTheShell) {
    const std::vector<std::string> before{"--config", "c.json", "shell.js"};
    const std::vector<std::string> after{"shell.js", "--config", "c.json"};
    const CommandLine expected = DesktopLine{"shell.js", "c.json"};
    EXPECT_EQ(*command_line(before), expected);
    EXPECT_EQ(*command_line(after), expected);

    const std::vector<std::string> glued{"--config=c.json"};
    EXPECT_EQ(*command_line(glued), CommandLine(DesktopLine{"--config=c.json", std::nullopt}));
    const std::vector<std::string> other_case{"Which-Shell"};
    EXPECT_EQ(*command_line(other_case), CommandLine(DesktopLine{"Which-Shell", std::nullopt}));
    EXPECT_EQ(*command_line({}), CommandLine(DesktopLine{}));
}

TEST(CommandLine, VerbsKeepTheirArgumentsInOrder) {
    const std::vector<std::string> send{"send-shell", "focus", "right"};
    EXPECT_EQ(*command_line(send), CommandLine(VerbLine{cli::Verb::SendShell, {"focus", "right"}}));
    const std::vector<std::string> open{"open-url", "--config"};
    EXPECT_EQ(*command_line(open), CommandLine(VerbLine{cli::Verb::OpenUrl, {"--config"}}));
    EXPECT_EQ(cli::verb("log-out"), cli::Verb::LogOut);
    EXPECT_EQ(cli::verb("--which-shell"), std::nullopt);
    EXPECT_EQ(cli::verb("install"), std::nullopt);
}

TEST(CommandLine, AVerbForTheDesktopWithoutVelmoraSockAsksNothing) {
    const testing::Ran ran = velmora({"which-shell"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err,
              "velmora: VELMORA_SOCK is not set, so there is no desktop here to ask. A desktop puts it in the "
              "environment of everything it starts \u2014 run this from a terminal inside the desktop you mean, or "
              "set VELMORA_SOCK to its socket.\n");
}

}  // namespace
}  // namespace velmora::launch

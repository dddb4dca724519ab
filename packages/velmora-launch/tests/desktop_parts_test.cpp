// The launcher's deciding functions against made-up environments and file systems: where the
// components are, which configuration applies, which shell a text names, the platform, and
// the command lines and environments of the parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "velmora/launch/components.hpp"
#include "velmora/launch/config_path.hpp"
#include "velmora/launch/platform.hpp"
#include "velmora/launch/profile_claim.hpp"
#include "velmora/launch/shell_build.hpp"
#include "velmora/launch/shell_source.hpp"
#include "velmora/launch/spawn.hpp"

namespace velmora::launch {
namespace {

// Builds a Lookup over a fixed map. A name absent from it is unset, while a name mapped to "" is
// set but empty, which some functions below treat differently from unset.
Lookup environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

// Only the exact paths given exist; a directory exists here only if its own path is listed.
Exists files(std::set<std::string> present) {
    return [present = std::move(present)](const std::string& path) { return present.contains(path); };
}

TEST(Components, LieBesideTheLauncherUnlessAVariablePointsElsewhere) {
    // The components lie in libexec/velmora beside the launcher's bin directory. A bare program
    // name with no directory resolves against '.'.
    EXPECT_EQ(libexec("/usr/bin/velmora"), "/usr/libexec/velmora");
    EXPECT_EQ(libexec("velmora"), "./libexec/velmora");
    const Exists installed = files({"/usr/libexec/velmora/velmora-compositor", "/usr/libexec/velmora/engine",
                                    "/usr/libexec/velmora/shells/tressil/shell.js"});
    // Both are found only because their paths are in the made-up file system. The engine is
    // returned as a path to which engine() later adds '/chrome'.
    EXPECT_EQ(components("/usr/bin/velmora", environment({}), installed).value(),
              (Components{"/usr/libexec/velmora/engine", "/usr/libexec/velmora/velmora-compositor"}));
    // A set but empty VELMORA_ENGINE is taken as it is rather than falling back to the installed
    // engine.
    EXPECT_EQ(components("/usr/bin/velmora", environment({{"VELMORA_ENGINE", ""}}), installed)->engine, "");
    // Our shell is found through the shell.js under shells/<name>, and the result is that folder.
    EXPECT_EQ(our_shell("/usr/bin/velmora", "tressil", environment({}), installed).value(),
              "/usr/libexec/velmora/shells/tressil");
    // With nothing installed and no variables set, the error names the compositor path it expected
    // and the variable that would override it.
    auto missing = components("/usr/bin/velmora", environment({}), files({}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "no compositor at /usr/libexec/velmora/velmora-compositor, and VELMORA_COMPOSITOR is not set. The "
              "components ship beside `velmora`; set VELMORA_COMPOSITOR to point at one built somewhere else.");
    // VELMORA_SHELLS replaces the installed folder rather than adding to it, so tressil is not
    // found under /srv/shells.
    EXPECT_FALSE(our_shell("/usr/bin/velmora", "tressil", environment({{"VELMORA_SHELLS", "/srv/shells"}}), installed));
}

TEST(Components, AnAppModuleLiesUnderThePrefixOrWhereTheVariablePoints) {
    const Exists installed = files({"/usr/libexec/velmora/app-modules/settings", "./libexec/velmora/app-modules/history"});
    // Unlike VELMORA_ENGINE, an empty VELMORA_APP_MODULES falls back to the installed folder. A
    // launcher at '/' is treated like a bare name, giving './libexec'.
    const struct {
        std::string program;
        std::string name;
        std::map<std::string, std::string> variables;
        std::string script;  // empty: missing
    } cases[] = {
        {"/usr/bin/velmora-settings", "settings", {}, "/usr/libexec/velmora/app-modules/settings/settings.js"},
        // Whatever the variable names is taken on trust; a relative one stays relative.
        {"/usr/bin/velmora-settings", "settings", {{"VELMORA_APP_MODULES", "/opt/m"}}, "/opt/m/settings/settings.js"},
        {"/usr/bin/velmora-history", "history", {{"VELMORA_APP_MODULES", "m"}}, "m/history/history.js"},
        {"/usr/bin/velmora-settings", "settings", {{"VELMORA_APP_MODULES", ""}},
         "/usr/libexec/velmora/app-modules/settings/settings.js"},
        {"/usr/bin/velmora-history", "history", {{"VELMORA_APP_MODULES", ""}}, ""},
        {"/velmora-history", "history", {}, "./libexec/velmora/app-modules/history/history.js"},
        {"/usr/bin/velmora-history", "history", {}, ""},
    };
    // An error maps to "", which the table uses for a missing module; streaming the program name
    // tells which row failed.
    for (const auto& c : cases) {
        auto found = app_module(c.program, c.name, environment(c.variables), installed);
        EXPECT_EQ(found ? *found : "", c.script) << c.program;
    }
    // The message names where it looked: the prefix's app-modules/<name>.
    EXPECT_EQ(app_module("/usr/bin/velmora-history", "history", environment({}), installed).error().message(),
              "no app of Velmora's by that name at /usr/libexec/velmora/app-modules/history, and VELMORA_APP_MODULES "
              "is not set. The components ship beside `velmora`; set VELMORA_APP_MODULES to point at one built "
              "somewhere else.");
}

TEST(ConfigFile, IsGivenFoundAbsentSeveralOrNowhere) {
    // Runs config_file with no --config path and renders its decision as one line of text.
    const auto text = [](const Lookup& lookup, const Exists& exists) { return config_file({}, lookup, exists).text(); };
    // An absolute XDG_CONFIG_HOME is searched in its velmora folder.
    EXPECT_EQ(text(environment({{"XDG_CONFIG_HOME", "/home/u/cfg"}}), files({"/home/u/cfg/velmora/velmora.json"})),
              "/home/u/cfg/velmora/velmora.json, found where a config lives");
    // A relative XDG_CONFIG_HOME is ignored and HOME/.config used instead; the message lists the
    // extensions looked for.
    EXPECT_EQ(text(environment({{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}}), files({})),
              "none -- no velmora.{ts,tsx,js,mjs,json} in /home/u/.config/velmora -- so the compositor's defaults");
    // .ts is named before .json, following config_file's own order of extensions, since it can
    // only ask whether each path exists.
    EXPECT_EQ(text(environment({{"HOME", "/home/u"}}),
                   files({"/home/u/.config/velmora/velmora.json", "/home/u/.config/velmora/velmora.ts"})),
              "more than one: /home/u/.config/velmora/velmora.ts, /home/u/.config/velmora/velmora.json -- remove all "
              "but one");
    // With no absolute folder to search, the kind is Nowhere rather than a search that found
    // nothing.
    EXPECT_EQ(config_file({}, environment({{"HOME", "relative"}}), files({})).kind, ConfigFile::Kind::Nowhere);
    // A --config path is accepted without checking that it exists.
    EXPECT_EQ(config_file(std::string("x.json"), environment({}), files({})).text(), "x.json, because --config names it");
    // Of these only .ts counts as a module: .mts does not, and neither does a file named just
    // '.ts'.
    EXPECT_TRUE(is_module("a/velmora.ts"));
    EXPECT_FALSE(is_module("velmora.mts"));
    EXPECT_FALSE(is_module("a/.ts"));
}

// A relative or empty XDG_STATE_HOME or XDG_CACHE_HOME falls back to HOME. With neither an
// absolute variable nor HOME there is no state directory, while an absolute cache variable needs
// no HOME.
TEST(StateAndCache, CountOnlyAbsoluteFolders) {
    EXPECT_EQ(state_directory(environment({{"XDG_STATE_HOME", "rel"}, {"HOME", "/home/u"}})),
              "/home/u/.local/state/velmora");
    EXPECT_EQ(state_directory(environment({})), std::nullopt);
    EXPECT_EQ(shells_cache(environment({{"XDG_CACHE_HOME", ""}, {"HOME", "/home/u"}})), "/home/u/.cache/velmora/shells");
    EXPECT_EQ(shells_cache(environment({{"XDG_CACHE_HOME", "c"}, {"HOME", "/home/u"}})), "/home/u/.cache/velmora/shells");
    EXPECT_EQ(shells_cache(environment({{"XDG_CACHE_HOME", "/c"}})), "/c/velmora/shells");
}

// One row of the shell-source table: the text as typed, plus the page variable if it is set.
struct ShellCase {
    std::string text;
    std::optional<std::string> page;
    std::string expected;  // the kind and its value, or the error's message
};

// Flattens a result into one comparable string. Package is handled after the switch so that every
// kind ends in a return.
std::string described(const Result<ShellSource, ShellPathError>& source) {
    if (!source) return source.error().message();
    switch (source->kind) {
    case ShellSource::Kind::Built: return "built " + source->shell.root + " " + source->shell.module;
    case ShellSource::Kind::Entry: return "entry " + source->text;
    case ShellSource::Kind::Ours: return "ours " + source->text;
    case ShellSource::Kind::Package: break;
    }
    return "package " + source->text;
}

TEST(ShellSource, TellsBuiltModulesSourcesPackagesAndOurShells) {
    // The made-up file system, rooted at the working directory /w, with the contents the import
    // scan reads.
    const std::map<std::string, std::string> tree{{"/w/dist/shell.js", "import './x.js';"},
                                                  {"/w/dist/lit.js", "import { html } from 'lit';"},
                                                  {"/w/dist/far.js", "import a from 'https://x/a.js'; import('data:x')"},
                                                  {"/w/src/shell.ts", ""},
                                                  {"/home/u/x.js", ""},
                                                  {"/w/tressil", ""}};
    // A listed path is a file, and a path that prefixes a listed one followed by '/' is a
    // directory; anything else does not exist. So /w/tressil is a file and /w/dist a directory.
    const KindTest kind = [&](const std::string& path) {
        if (tree.contains(path)) return Kind::NotADirectory;
        for (const auto& [file, content] : tree)
            if (file.starts_with(path + "/")) return Kind::Directory;
        return Kind::Nothing;
    };
    // Gives a listed file's contents, or nothing.
    const Reader reader = [&](const std::string& path) -> std::optional<std::string> {
        auto found = tree.find(path);
        if (found == tree.end()) return std::nullopt;
        return found->second;
    };
    // Our scoped names become 'ours' without any check that the rest names something. Other scoped
    // names, schemes and unknown words are packages. An existing .js file is built unless it
    // imports a bare package, as lit.js does; far.js imports only a URL and data:. A .ts file is
    // always an entry.
    const std::vector<ShellCase> cases{
        {"@velmora-desktop/shell-tressil", {}, "ours tressil"},
        {"@velmora-desktop/", {}, "ours "},
        {"npm:some-shell", {}, "package npm:some-shell"},
        {"@scope/shell", {}, "package @scope/shell"},
        {"nothing-here", {}, "package nothing-here"},
        {"tressil", {}, "built /w tressil"},
        {"./dist/shell.js", {}, "built /w/dist shell.js"},
        {"dist/lit.js", {}, "entry /w/dist/lit.js"},
        {"dist/far.js", {}, "built /w/dist far.js"},
        {"./src/shell.ts", {}, "entry /w/src/shell.ts"},
        {"dist", {}, "'/w/dist' is a directory, and a shell is one built JavaScript module. Name the module itself "
                     "\u2014 `velmora /w/dist/shell.js`, if that is what your build emitted."},
        {"~//x.js", {}, "built /home/u x.js"},
        {"./x.js", std::string("/opt/page.js"),
         "given both a page and a path to one, and they are not the same instruction: VELMORA_PAGE=/opt/page.js, the "
         "argument ./x.js. Pass one."},
        {"tressil", std::string("dist/shell.js"), "built /w/dist shell.js"},
        {"a/../dist/shell.js", {}, "no shell at '/w/a/../dist/shell.js' \u2014 it is neither a file nor a directory"},
    };
    // The '~//' path loses its doubled slash, but 'a/../' is not resolved, so /w/a is looked for
    // and missing. A page wins over the bare word tressil but clashes with the path ./x.js.
    for (const auto& c : cases) {
        EXPECT_EQ(described(shell_source(c.text, c.page, "/w", std::string("/home/u"), kind, reader)), c.expected)
            << c.text;
    }
    // A leading '~/' with HOME unset is refused rather than read some other way.
    EXPECT_EQ(shell_source("~/x.js", {}, "/w", std::nullopt, kind, reader).error().message(),
              "'~/x.js' starts at a home directory and HOME is not set, so there is nowhere for it to start. Write the "
              "path out in full.");
}

// A quoted specifier after import, import( or from counts only when it is bare: not starting with
// '.' or '/', and neither empty nor unclosed.
TEST(ShellSource, FindsBarePackageImportsOnly) {
    EXPECT_TRUE(imports_a_package("import { a } from \"lit\""));
    EXPECT_TRUE(imports_a_package("const m = await import(  'lit/x.js')"));
    // The scan does not skip comments.
    EXPECT_TRUE(imports_a_package("// import 'lit' in a comment counts"));
    // The keyword must stand as its own word, so 'reimport', '$from' and 'a.from(' do not count.
    EXPECT_FALSE(imports_a_package("reimport 'lit'; $from 'x'; a.from('y')"));
    EXPECT_FALSE(imports_a_package("import './a.js'; import '/b.js'; from ''; import \"unclosed"));
}

TEST(Platform, FollowsOzoneThenTheSession) {
    const std::optional<std::string> none;
    // The first argument wins when it is set and non-empty; an empty one counts as unset, so the
    // second then gives wayland. With only the third and fourth set the answer is the X11 refusal,
    // with only the fourth drm, and with nothing NoSeat.
    EXPECT_EQ(platform(std::string("headless"), std::string("wayland-0"), none, none).value(), "headless");
    EXPECT_EQ(platform(std::string(""), std::string("wayland-0"), none, none).value(), "wayland");
    EXPECT_EQ(platform(none, none, std::string(":0"), std::string("1")).error(), NoPlatform::X11);
    EXPECT_EQ(platform(none, none, none, std::string("2")).value(), "drm");
    EXPECT_EQ(platform(none, none, none, none).error(), NoPlatform::NoSeat);
    // The value is matched exactly, so 'Yes' is refused. When the variable is unset the answer
    // comes from the given path, and '/nowhere' cannot be read.
    EXPECT_EQ(composites_on_the_cpu(std::string("Yes"), "/nowhere").error().message(),
              "VELMORA_SOFTWARE_COMPOSITING is \"Yes\"; it takes yes or no");
    EXPECT_EQ(composites_on_the_cpu(std::string("no"), "/nowhere").value(), false);
    EXPECT_EQ(composites_on_the_cpu({}, "/nowhere").error().kind, Undecided::Kind::Unreadable);
}

// One shared runtime for the spawn tests; its paths reappear as switches and variables below.
const Runtime runtime{"/r/broker", "/r/chrome.sock", "/r/command.sock", "/t/velmora-ipc.7.sock",
                      "/s/profile", "/r/bin",        "/r/session.json", "/r/launches.json"};

TEST(Spawn, TheEngineTakesItsSwitchesAndTheUsersWordsInOrder) {
    // The user's words are split on spaces and tabs. Each --enable-features value is appended
    // after the built-in features (A, then D), each --disable-features value is merged into one
    // switch after the fixed ones (B,C,E), and any other word, here --foo, comes last.
    const Spawn spawn = engine("/e", Shell{"/shell", "shell.js"}, "wayland", runtime,
                               std::string(" --enable-features=A --foo --disable-features=B,C\t--enable-features=D "
                                           "--disable-features=E "));
    EXPECT_EQ(spawn.program, "/e/chrome");
    EXPECT_EQ(spawn.args, (std::vector<std::string>{
                              "--ozone-platform=wayland", "--app=velmora://shell/", "--velmora-shell-root=/shell",
                              "--velmora-shell-module=shell.js", "--velmora-control-socket=/r/chrome.sock",
                              "--velmora-command-socket=/r/command.sock", "--enable-logging=stderr", "--log-level=2",
                              "--enable-features=LibinputHandleTouchpad,LibinputHandleMouse,A,D",
                              "--password-store=basic", "--no-first-run", "--user-data-dir=/s/profile",
                              "--velmora-broker-socket=/r/broker", "--velmora-inhibit-host-shortcuts",
                              "--disable-features=B,C,E", "--foo"}));
    // With this runtime the engine gets VELMORA_SOCK and nothing else.
    EXPECT_EQ(spawn.env, (std::vector<std::pair<std::string, std::string>>{{"VELMORA_SOCK", "/t/velmora-ipc.7.sock"}}));
    // On drm the list ends with two more switches.
    const Spawn drm = engine("/e", Shell{"/shell", "shell.js"}, "drm", runtime, {});
    EXPECT_EQ(std::vector<std::string>(drm.args.end() - 2, drm.args.end()),
              (std::vector<std::string>{"--start-fullscreen", "--disable-gpu-process-crash-limit"}));
}

TEST(Spawn, TheCompositorsPathHasNoEmptyElements) {
    // true adds the --scope-clients pair, and send_frames_in_memory below adds the
    // software-compositing pair.
    Spawn spawn = compositor("/c", "/e", "/p/bin/velmora-open-url", "/p/share", runtime, std::string("/r/config.json"),
                             true,
                             environment({{"PATH", ":/usr/bin::/bin:"}, {"XDG_DATA_DIRS", ""}, {"LD_LIBRARY_PATH", ""}}));
    send_frames_in_memory(spawn);
    EXPECT_EQ(spawn.args, (std::vector<std::string>{"--chrome-socket", "/r/chrome.sock", "--session", "/r/session.json",
                                                    "--engine-socket", "/r/broker", "--launches", "/r/launches.json",
                                                    "--config", "/r/config.json", "--scope-clients", "yes",
                                                    "--software-compositing", "yes"}));
    // PATH drops its empty elements and gains the runtime's bin folder first. An empty
    // XDG_DATA_DIRS becomes the share folder followed by /usr/local/share and /usr/share.
    EXPECT_EQ(spawn.env, (std::vector<std::pair<std::string, std::string>>{
                             {"VELMORA_SOCK", "/t/velmora-ipc.7.sock"},
                             {"BROWSER", "/p/bin/velmora-open-url"},
                             {"PATH", "/r/bin:/usr/bin:/bin"},
                             {"XDG_DATA_DIRS", "/p/share:/usr/local/share:/usr/share"},
                             {"LD_LIBRARY_PATH", "/e:"},
                             {"VELMORA_LOG", "warn,velmora_compositor=info,velmora=info"}}));
    // With no config, false and nothing sent in memory, only the four fixed pairs remain: 8
    // arguments. An empty PATH becomes just the bin folder, which is third in env.
    const Spawn bare = compositor("/c", "/e", "/p/bin/u", "/p/share", runtime, {}, false, environment({{"PATH", ""}}));
    EXPECT_EQ(bare.env[2].second, "/r/bin");
    EXPECT_EQ(bare.args.size(), 8u);
}

// Whatever folder the launcher settled on reaches both parts as exactly one XDG_RUNTIME_DIR entry.
TEST(Spawn, BothPartsGetTheRuntimeFolderTheLauncherResolved) {
    Runtime resolved = runtime;
    resolved.runtime_dir = "/home/u/here";
    const std::pair<std::string, std::string> variable{"XDG_RUNTIME_DIR", "/home/u/here"};
    const Spawn engine_spawn = engine("/e", Shell{"/shell", "shell.js"}, "wayland", resolved, {});
    const Spawn compositor_spawn = compositor("/c", "/e", "/p/bin/u", "/p/share", resolved, {}, false, environment({}));
    for (const Spawn* spawn : {&engine_spawn, &compositor_spawn})
        EXPECT_EQ(std::count(spawn->env.begin(), spawn->env.end(), variable), 1) << spawn->program;
}

}  // namespace
}  // namespace velmora::launch

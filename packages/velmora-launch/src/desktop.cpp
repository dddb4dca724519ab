/*
 * Starts a desktop session step by step, following the numbered steps below. It reads the
 * configuration and chooses the shell, claims the engine profile, and prepares a private runtime
 * folder holding socket paths and links that children find on PATH. It then serves the control
 * socket, places and watches an evaluated module configuration, chooses the display platform, and
 * hands everything to keep_a_desktop_up. Every file and folder the start creates is recorded in
 * `made`, which the existing comments tie to undoing a failed start until `made.keep()` is called.
 * `claimed` is declared before `made` for the reason noted there. Any failing step returns its
 * message at once, and the return value is the process's exit status.
 */
#include "velmora/launch/desktop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "velmora/config/config.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/launch/cli.hpp"
#include "velmora/launch/components.hpp"
#include "velmora/launch/config_path.hpp"
#include "velmora/launch/config_watch.hpp"
#include "velmora/launch/control_socket.hpp"
#include "velmora/launch/desktop_round.hpp"
#include "velmora/launch/first_build.hpp"
#include "velmora/launch/graphical_session.hpp"
#include "velmora/launch/made_here.hpp"
#include "velmora/launch/path_names.hpp"
#include "velmora/launch/platform.hpp"
#include "velmora/launch/profile_claim.hpp"
#include "velmora/launch/running_launcher.hpp"
#include "velmora/launch/said.hpp"
#include "velmora/launch/shell_build.hpp"
#include "velmora/launch/shell_source.hpp"
#include "velmora/launch/splash.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::launch {


namespace {

// A shell named by the configuration, with the folder it is read from.
struct Configured {
    // The shell as the configuration names it, handed to wanted as its first argument.
    std::string text;
    // The folder of the configuration file, handed to wanted next to the text; it is empty when
    // the file path has no parent.
    std::string folder;
};

// Handles two kinds of configuration. A module is evaluated by the launcher into JSON: the path of
// the result goes into `evaluated`, and the module's own file name becomes the shell text. A
// `.json` file is read, parsed, and its "shell" string is used. Only a failed module evaluation
// sets `error`. Any other file, or a JSON file that is unreadable, unparsable, not an object or
// without a string "shell", gives nullopt quietly.
std::optional<Configured> configured_shell(const std::string& file, std::optional<std::string>& evaluated,
                                           const std::string& launcher, std::optional<std::string>& error) {
    const std::string folder(parent(file).value_or(""));
    if (is_module(file)) {
        auto json_file = evaluated_json(launcher, file);
        if (!json_file) {
            error = json_file.error();
            return std::nullopt;
        }
        evaluated = *json_file;
        return Configured{std::string(file_name(file).value_or(file)), folder};
    }
    auto name = file_name(file);
    if (!name || extension(*name) != "json") return std::nullopt;
    auto text = read_here(file, config::largest_config);
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text);
    if (!parsed || parsed->kind() != json::Value::Kind::Object) return std::nullopt;
    const json::Value* shell = parsed->find("shell");
    if (!shell || shell->kind() != json::Value::Kind::String) return std::nullopt;
    return Configured{shell->as_string(), folder};
}

// Moves the claim into the caller's optional, so it is held by `claimed` in desktop for the rest
// of the start.
Result<Unit, SysError> claim_into(const std::string& requested, std::optional<Claimed>& claimed) {
    auto taken = claim(requested);
    if (!taken) return fail(taken.error());
    claimed.emplace(std::move(taken).value());
    return Unit{};
}

// The parts and every terminal of the desktop are handed paths under this folder wherever
// they run, so a relative one (an empty XDG_RUNTIME_DIR is the working directory) is made
// absolute once, here.
Result<std::string, SysError> absolute(const std::string& folder) {
    // Makes the folder absolute against the working directory: with a working directory of
    // /home/u, "run" becomes /home/u/run and "" becomes /home/u itself.
    if (folder.starts_with('/')) return folder;
    auto here = working_directory();
    if (!here) return fail(here.error());
    return folder.empty() ? *here : joined(*here, folder);
}

}  // namespace

// Creates the folder and any missing parents, then puts a symbolic link named `name` in it
// pointing at `target`. symlink fails with EEXIST when something already has that name, and that
// failure is returned with its text.
Result<Unit, std::string> shim(const std::string& folder, const std::string& name, const std::string& target) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return fail("cannot make " + shown(folder) + ": " + SysError(made.value()).text());
    if (::symlink(target.c_str(), joined(folder, name).c_str()) != 0)
        return fail("cannot put " + shown(name) + " in " + shown(folder) + ": " + SysError::last().text());
    return Unit{};
}

// Returns true only when this call created the folder, so the caller records only folders it made.
// An existing folder is accepted only if it is a real directory owned by the current user, and its
// mode is forced to 0700.
Result<bool, std::string> runtime_folder(const std::string& path) {
    auto refused = [&](SysError error) { return fail("no runtime directory: " + error.text()); };
    std::error_code made;
    if (auto above = parent(path); above && !above->empty()) std::filesystem::create_directories(std::string(*above), made);
    if (made) return refused(SysError(made.value()));
    // Other users must not reach the desktop's sockets, nor put a link where they go.
    const bool fresh = ::mkdir(path.c_str(), 0700) == 0;
    if (!fresh && errno != EEXIST) return refused(SysError::last());
    struct stat status;
    // lstat rather than stat, so a symbolic link at the path is seen as a link and refused with
    // ELOOP instead of being followed.
    if (::lstat(path.c_str(), &status) != 0) return refused(SysError::last());
    if (!S_ISDIR(status.st_mode)) return refused(SysError(S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR));
    if (status.st_uid != ::getuid()) return refused(SysError(EPERM));
    // Only the permission bits are compared: a folder at 0755 is changed to 0700, while one
    // already at 0700 is left alone.
    if ((status.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return refused(SysError::last());
    return fresh;
}

Result<int, std::string> desktop(const std::optional<std::string>& shell_argument,
                                 const std::optional<std::string>& config_argument) {
    // Before what this start makes: a failed start removes a lock file it made while the
    // claim still holds it.
    std::optional<Claimed> claimed;
    MadeHere made;
    // One lookup serves all of the process-variable reads in the steps below, and it is passed
    // into the rounds through DesktopFacts.
    const Lookup lookup = process_lookup();
    // 1. The configuration file.
    const ConfigFile config = config_file(config_argument, lookup, exists_here);
    // A lookup that found several configuration files stops the start, with the config's own text
    // as the message.
    if (config.kind == ConfigFile::Kind::Several) return fail("config: " + config.text());
    const std::optional<std::string> config_path = config.file();
    // Decides steps 17-18: only a module configuration is copied into the runtime folder and
    // watched.
    const bool module_config = config_path && is_module(*config_path);

    // 2. Where the launcher is.
    auto launcher = myself();
    if (!launcher) return fail(std::move(launcher).error());

    // 3. The configured shell.
    std::optional<std::string> evaluated;
    std::optional<Configured> configured;
    if (config_path) {
        std::optional<std::string> error;
        configured = configured_shell(*config_path, evaluated, *launcher, error);
        // Only a failed module evaluation ends the start here; a config that names no shell just
        // leaves `configured` empty.
        if (error) return fail(std::move(*error));
    }

    // 4. Components.
    auto parts = components(*launcher, lookup, exists_here);
    if (!parts) return fail(parts.error().message());
    // velmora-open-url is expected beside the launcher; start_a_compositor derives the
    // installation's share folder from this path.
    const std::string open_url = joined(std::string(parent(*launcher).value_or("")), "velmora-open-url");

    // 5. The wanted shell.
    Result<Wanted, std::string> wanted_shell = fail(help_text());
    // `wanted_shell` starts out as a failure carrying the help text, so with neither a shell
    // argument nor a configured shell the start fails with that text. An argument wins over the
    // configuration; VELMORA_PAGE is consulted only with an argument, and only the configuration
    // passes its folder.
    if (shell_argument) {
        wanted_shell = wanted(*shell_argument, process_variable("VELMORA_PAGE"), std::nullopt);
    } else if (configured) {
        wanted_shell = wanted(configured->text, std::nullopt, configured->folder);
    }
    if (!wanted_shell) return fail(std::move(wanted_shell).error());

    // 6. The engine profile.
    auto state = state_directory(lookup);
    if (!state) return fail(std::string("nowhere to keep the engine's profile -- neither XDG_STATE_HOME nor HOME is set"));
    const std::string requested = joined(*state, "profile");
    // The state folders are created first, and the claim is tried only if that worked, so one
    // message covers a failure of either.
    auto claiming = made.folders(*state);
    if (claiming) claiming = claim_into(requested, claimed);
    if (!claiming) return fail("cannot claim a profile beside " + shown(requested) + ": " + claiming.error().text());
    // The lock file is recorded only when the claim created it, so a lock file that was already
    // there is never treated as made by this start.
    if (claimed->made_the_lock_file) made.made(claimed->profile + ".lock");

    // 7. The runtime directory, in the folder the control socket goes to.
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const std::optional<std::string> runtime_variable = process_variable("XDG_RUNTIME_DIR");
    // The runtime folder is a sibling of the control socket, named after the process id: with a
    // base of /run/user/1000 and pid 4242 it is /run/user/1000/velmora-4242.
    const std::filesystem::path asked = control_socket::address(runtime_variable, pid);
    auto base = absolute(asked.parent_path().string());
    if (!base) return fail("no runtime directory: " + base.error().text());
    const std::string control_path = joined(*base, asked.filename().string());
    const std::string runtime = joined(*base, "velmora-" + std::to_string(pid));
    if (auto above = made.folders(*base); !above) return fail("no runtime directory: " + above.error().text());
    auto fresh = runtime_folder(runtime);
    if (!fresh) return fail(std::move(fresh).error());
    // Only a folder this start created is recorded; one that already existed is not.
    if (*fresh) made.made(runtime);

    // 8-9. The splash folder and the first build.
    const std::string splash = joined(runtime, "splash");
    Shell first;
    std::shared_ptr<BuildAnswer> pending_build;
    if (wanted_shell->kind == Wanted::Kind::Build) {
        // The splash folder is recorded only when it was absent beforehand.
        if (!exists_here(splash)) made.made(splash);
        FirstBuild build = first_build(*launcher, wanted_shell->build, splash);
        if (build.kind == FirstBuild::Kind::Failed) return fail(std::move(build.why));
        first = build.shell;
        pending_build = build.rest;
        // Registered with `made` so that it runs when a failed start removes what it made,
        // withdrawing the build still in progress.
        if (pending_build) made.before_removing([pending_build] { pending_build->withdraw(); });
    } else {
        first = wanted_shell->shell;
    }

    // 10. Paths.
    const Runtime paths{joined(runtime, "broker"),       joined(runtime, "chrome.sock"),
                        joined(runtime, "command.sock"),  control_path,
                        claimed->profile,                 joined(runtime, "bin"),
                        joined(runtime, "session.json"), joined(runtime, "launches.json"),
                        runtime_variable ? std::optional<std::string>(*base) : std::nullopt};

    // 11. Links on the children's PATH.
    const std::string beside(parent(*launcher).value_or(""));
    // The bin folder becomes part of the children's PATH; links to helpers beside the launcher
    // take the names xdg-open and velmora-app-host there.
    if (!exists_here(paths.bin)) made.made(paths.bin);
    if (auto linked = shim(paths.bin, "xdg-open", joined(beside, "velmora-xdg-open")); !linked) return fail(linked.error());
    // Each link is recorded only after shim has created it.
    made.made(joined(paths.bin, "xdg-open"));
    if (auto linked = shim(paths.bin, "velmora-app-host", joined(beside, "velmora-app-host")); !linked)
        return fail(linked.error());
    made.made(joined(paths.bin, "velmora-app-host"));

    // 12. Report.
    to_stdout("shell: " + shown(first.file()) + "\nconfig: " + config.text() + "\nprofile: " + shown(claimed->profile) +
              "\n");

    // 13-15. The control socket.
    auto control = control_socket::take(paths.control_socket);
    if (!control) return fail(control.error().message());
    // The served shell is shared by the control socket's answers, the splash replacer, the config
    // watcher's link and the rounds.
    const auto served = std::make_shared<control::ServedShell>(first, paths.command_socket);
    auto settings = std::make_shared<const control::SettingsFiles>(control::SettingsFiles{
        config_path, evaluated, wanted_shell->source(), std::nullopt});
    control::AnsweringContext context{served, settings, paths.command_socket, paths.chrome_socket};
    if (auto answered = control_socket::answering(control->listener(), std::move(context)); !answered)
        return fail(answered.error());
    // The control socket's path is printed only once it is answering.
    to_stdout("VELMORA_SOCK=" + paths.control_socket + "\n");

    // 16. The splash replacer.
    if (pending_build) replacing_the_splash(pending_build, splash, served);

    // 17-18. The evaluated configuration and its watcher.
    std::optional<std::string> compositor_config = config_path;
    std::optional<ConfigWatcher> watcher;
    if (module_config) {
        // configured_shell sets `evaluated` for every module configuration, so it must be present
        // here.
        check(evaluated.has_value(), "a module config was evaluated");
        const std::string placed = joined(runtime, "config.json");
        if (!exists_here(placed)) made.made(placed);
        // The compositor is pointed at this copy inside the runtime folder instead of the module
        // itself.
        if (auto copied = copy_file(*evaluated, placed); !copied)
            return fail("cannot place the evaluated config: " + copied.error().text());
        compositor_config = placed;
        std::optional<ShellLink> link;
        // The watcher gets a link to the served shell only when no shell argument was given, that
        // is, when the shell was not chosen on the command line.
        if (!shell_argument) link = ShellLink{served};
        auto watching = watching_the_config(*launcher, *config_path, placed, link);
        if (!watching) return fail(std::move(watching).error());
        watcher.emplace(std::move(watching).value());
    }

    // 19-20. Platform and software compositing.
    auto chosen = platform(process_variable("OZONE"), process_variable("WAYLAND_DISPLAY"), process_variable("DISPLAY"),
                           process_variable("XDG_VTNR"));
    if (!chosen) return fail(message(chosen.error()));
    to_stdout("the engine is taking the " + *chosen + " platform\n");
    bool cpu = false;
    // The choice between GPU and CPU compositing is made only on the drm platform; every other
    // platform keeps `cpu` false.
    if (*chosen == "drm") {
        auto decided = composites_on_the_cpu(process_variable("VELMORA_SOFTWARE_COMPOSITING"), "/sys/class/drm");
        if (!decided) return fail(decided.error().message());
        cpu = *decided;
        if (cpu) to_stdout("no card here has 3D, so the engine composites on the CPU\n");
    }

    // 21-23. Interrupts, the user manager, the rounds. From here on the runtime directory
    // is the desktop's, and it stays when the desktop ends.
    made.keep();
    catch_interrupts();
    // Stays 1 unless the rounds end cleanly; a stop or a give-up both give a nonzero exit status.
    int status = 1;
    {
        // The session helper lives only inside this block, so it is gone before the status is
        // returned.
        SaidSession said(*chosen);
        const DesktopFacts facts{*launcher, open_url, *parts, paths, *chosen, compositor_config, cpu, &said, served, lookup};
        std::optional<std::string> last_words;
        const Outcome outcome = keep_a_desktop_up(facts, Policy{}, last_words);
        if (outcome.kind == Outcome::Kind::Ended) {
            status = 0;
        } else if (outcome.kind == Outcome::Kind::GaveUp) {
            if (last_words) to_stderr("\nvelmora: the last compositor said:\n\n" + *last_words + "\n");
            else warn("every one of them said why above.");
        }
    }
    return status;
}

}  // namespace velmora::launch

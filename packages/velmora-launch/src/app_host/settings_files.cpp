/*
 * Reads and writes the desktop's settings files for the app host and watches them for change. The
 * desktop is asked for the file paths on each read or write, so every request uses the paths it
 * currently reports. Reading gathers the config, evaluated, shell and options files into one
 * "files" answer. Writing a non-module config first checks that it parses and that the shell would
 * drop no option the current config doesn't already drop. watched and watching split watching into
 * the folders to add and a handler that reports changes only to the files themselves.
 */
#include "velmora/launch/app_host/settings_files.hpp"

#include <unistd.h>

#include <algorithm>

#include "velmora/launch/app_host/requests.hpp"
#include "velmora/launch/app_host/shell_options.hpp"
#include "velmora/launch/config_path.hpp"
#include "velmora/launch/line_socket.hpp"

namespace velmora::launch::app_host {

namespace {

using line_socket::shown;

// Writes the line with one write and ignores the result.
void say_on_stderr(const std::string& text) {
    const std::string line = "velmora-app-host: " + text + "\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

Result<control::SettingsFiles, std::string> settings_files(const HostServices& services) {
    auto response = services.ask_desktop(control::requests::SettingsFiles{});
    if (!response) return fail(std::move(response).error());
    if (auto* files = std::get_if<control::responses::SettingsFiles>(&*response)) return std::move(files->files);
    return fail(refusal_or_surprise(*response));
}

// Fails on any error, a missing file included; read_if_there maps only NotFound to an empty
// optional.
Result<std::string, std::string> read(const std::filesystem::path& path, const HostServices& services) {
    auto text = services.read_text(path);
    if (!text) return fail("cannot read " + shown(path) + ": " + text.error().text);
    return std::move(text).value();
}

Result<std::optional<std::string>, std::string> read_if_there(const std::filesystem::path& path,
                                                               const HostServices& services) {
    auto text = services.read_text(path);
    if (!text && text.error().kind == ErrorKind::NotFound) return std::optional<std::string>();
    if (!text) return fail("cannot read " + shown(path) + ": " + text.error().text);
    return std::optional<std::string>(std::move(text).value());
}

// A file the desktop doesn't have is null in the answer, while one it has but can't read fails the
// whole read.
Result<json::Value, std::string> file(const std::optional<std::filesystem::path>& path, const HostServices& services) {
    if (!path) return json::Value();
    auto text = read(*path, services);
    if (!text) return fail(std::move(text).error());
    return json::Value(json::Object{{"path", json::Value(path->native())},
                                    {"text", json::Value(std::move(text).value())},
                                    {"writable", json::Value(services.writable(*path))}});
}

// config and shell become objects with path, text and writable, while evaluated and options are
// bare text or null. A missing options file is null rather than an error, but a missing evaluated
// file fails.
Result<json::Value, std::string> read_files(const HostServices& services) {
    auto files = settings_files(services);
    if (!files) return fail(std::move(files).error());
    auto config = file(files->config, services);
    if (!config) return fail(std::move(config).error());
    json::Value evaluated;
    if (files->evaluated) {
        auto text = read(*files->evaluated, services);
        if (!text) return fail(std::move(text).error());
        evaluated = json::Value(std::move(text).value());
    }
    auto shell = file(files->shell, services);
    if (!shell) return fail(std::move(shell).error());
    json::Value options;
    if (files->options) {
        auto text = read_if_there(*files->options, services);
        if (!text) return fail(std::move(text).error());
        if (*text) options = json::Value(std::move(**text));
    }
    return typed("files", {{"config", std::move(*config)},
                           {"evaluated", std::move(evaluated)},
                           {"shell", std::move(*shell)},
                           {"options", std::move(options)}});
}

// Only problems that are new with the updated config count: those the current config already has
// are subtracted, so an edit isn't blocked by options the shell already drops. If the current
// config can't be read or parsed, every problem counts as new. An error from the problems check is
// itself returned as the objection.
std::optional<std::string> check_shell_options(const config::Config& updated, const std::filesystem::path& config_path,
                                               const std::optional<std::string>& options_text,
                                               const HostServices& services) {
    if (!options_text) return std::nullopt;
    std::vector<std::string> before;
    if (auto old_text = services.read_text(config_path)) {
        if (auto old = config::Config::parse(*old_text)) {
            auto old_problems = shell_options::problems(*options_text, old->shell_options);
            if (!old_problems) return std::move(old_problems).error();
            before = std::move(old_problems).value();
        }
    }
    auto after = shell_options::problems(*options_text, updated.shell_options);
    if (!after) return std::move(after).error();
    std::string added;
    for (const auto& line : *after) {
        if (std::find(before.begin(), before.end(), line) != before.end()) continue;
        if (!added.empty()) added += "; ";
        added += line;
    }
    // For example, problems "a" before and "a", "b" after give "the shell would drop these
    // options: b".
    if (added.empty()) return std::nullopt;
    return "the shell would drop these options: " + added;
}

Result<Unit, std::string> write(const std::filesystem::path& path, Target target, const std::string& text,
                                const std::optional<std::filesystem::path>& options, const HostServices& services) {
    // Checked before any parsing, so a read-only file is refused for that reason even when the
    // text is also bad.
    if (!services.writable(path)) return fail(shown(path) + " is read-only");
    // A shell file or a configuration module is no JSON, and is written as given.
    if (target == Target::Config && !is_module(path.native())) {
        auto updated = config::Config::parse(text);
        if (!updated) return fail("the compositor would refuse this: " + updated.error().text());
        std::optional<std::string> options_text;
        // An options path with no file there leaves options_text empty, and check_shell_options
        // then raises no objection.
        if (options) {
            auto declaration = read_if_there(*options, services);
            if (!declaration) return fail(std::move(declaration).error());
            options_text = std::move(declaration).value();
        }
        if (auto objection = check_shell_options(*updated, path, options_text, services)) return fail(*objection);
    }
    if (auto written = services.write_text(path, text); !written)
        return fail("cannot write " + shown(path) + ": " + written.error().text);
    return Unit{};
}

Result<json::Value, std::string> write_file(Target target, const std::string& text, const HostServices& services) {
    auto files = settings_files(services);
    if (!files) return fail(std::move(files).error());
    // Any target other than Config is written to the shell file.
    const auto& path = target == Target::Config ? files->config : files->shell;
    if (!path) {
        return fail(std::string(target == Target::Config ? "this desktop runs without a config file"
                                                         : "this desktop's shell is a package, not a file"));
    }
    if (auto written = write(*path, target, text, files->options, services); !written)
        return fail(std::move(written).error());
    return typed("written");
}

// Only the config and shell files are watched; the evaluated and options files are not.
std::vector<std::filesystem::path> watched_files(const control::SettingsFiles& files) {
    std::vector<std::filesystem::path> found;
    for (const auto* path : {&files.config, &files.shell})
        if (*path) found.push_back(**path);
    return found;
}

// Trailing slashes are trimmed before taking the parent: "/etc/v/config.json/" gives "/etc/v", and
// a bare "config.json" gives ".". "/" is skipped as the root. Sorting and removing duplicates give
// two files in one folder a single watch.
std::vector<std::filesystem::path> watched(const control::SettingsFiles& files) {
    std::vector<std::filesystem::path> folders;
    for (std::filesystem::path path : watched_files(files)) {
        // Trailing slashes name no further component.
        std::string text = path.native();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        path = text;
        if (!path.has_filename() || path == path.root_path()) continue;
        std::filesystem::path folder = path.parent_path();
        folders.push_back(folder.empty() ? std::filesystem::path(".") : folder);
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

// Runs on the watcher's thread, and the shared output's lock keeps its frames from splitting the
// host's replies. Watch errors go only to stderr. The "changed" frame carries no path.
FileWatcher::Handler watching(std::vector<std::filesystem::path> files, SharedOutput output) {
    return [files = std::move(files), output = std::move(output)](const Noticed& noticed) {
        if (const auto* trouble = std::get_if<SysError>(&noticed)) {
            say_on_stderr("a watch failed: " + trouble->text());
            return;
        }
        const auto& event = std::get<FileEvent>(noticed);
        // Access and Other events never count as changes.
        if (event.kind == FileEvent::Kind::Access || event.kind == FileEvent::Kind::Other) return;
        // Events are matched by exact path against the watched files, so changes to other entries
        // in the same folder are ignored.
        if (std::find(files.begin(), files.end(), event.path) == files.end()) return;
        if (auto said = output->say(json::Value(json::Object{{"type", json::Value("changed")}})); !said)
            say_on_stderr(said.error().message());
    };
}

}  // namespace velmora::launch::app_host

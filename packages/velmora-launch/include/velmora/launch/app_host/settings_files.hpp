#pragma once
// The desktop's settings files as the settings app sees them: read whole, replaced only
// after the checks the compositor and the shell would make, and watched for changes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmora/config/config.hpp"
#include "velmora/json/value.hpp"
#include "velmora/launch/app_host/file_watcher.hpp"
#include "velmora/launch/app_host/frames.hpp"
#include "velmora/launch/app_host/services.hpp"
#include "velmora/launch/control_response.hpp"
#include "velmora/result.hpp"

namespace velmora::launch::app_host {

// Which settings file a write replaces.
enum class Target { Config, Shell };

// The files the desktop names now.
Result<control::SettingsFiles, std::string> settings_files(const HostServices& services);

// "cannot read <path>: <error>" when the file cannot be had.
Result<std::string, std::string> read(const std::filesystem::path& path, const HostServices& services);
// As `read`, but a missing file is none.
Result<std::optional<std::string>, std::string> read_if_there(const std::filesystem::path& path,
                                                               const HostServices& services);
// {"path", "text", "writable"}, or null without a path.
Result<json::Value, std::string> file(const std::optional<std::filesystem::path>& path, const HostServices& services);

// The answer to "read" without its id: {"type":"files", "config", "evaluated", "shell", "options"}.
Result<json::Value, std::string> read_files(const HostServices& services);

// The objection to the new configuration: the shell-option problems it adds to those of the
// configuration on disk at `config_path`; none when there is nothing to object to.
std::optional<std::string> check_shell_options(const config::Config& updated, const std::filesystem::path& config_path,
                                               const std::optional<std::string>& options_text,
                                               const HostServices& services);

// Replaces the file at `path` with `text` once the checks pass.
Result<Unit, std::string> write(const std::filesystem::path& path, Target target, const std::string& text,
                                const std::optional<std::filesystem::path>& options, const HostServices& services);

// The answer to "write" without its id: {"type":"written"}.
Result<json::Value, std::string> write_file(Target target, const std::string& text, const HostServices& services);

// The files whose changes the app hears of: the configuration file, then the shell file.
std::vector<std::filesystem::path> watched_files(const control::SettingsFiles& files);
// The folders holding them, in path order, each once.
std::vector<std::filesystem::path> watched(const control::SettingsFiles& files);

// The watcher's handler: a change to one of `files` sends {"type":"changed"}; trouble goes to
// standard error and the watching goes on.
FileWatcher::Handler watching(std::vector<std::filesystem::path> files, SharedOutput output);

}  // namespace velmora::launch::app_host

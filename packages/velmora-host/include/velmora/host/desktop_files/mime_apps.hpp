#pragma once
// Default applications and installed desktop entries, after the freedesktop MIME
// applications and desktop entry standards in a reduced form, and the argument lists
// their Exec lines make. Nothing is cached; unreadable files only shorten a result.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::host::mime_apps {

using Paths = std::vector<std::filesystem::path>;

struct Installed {
    std::string id;  // path under its applications directory, "/" as "-", with ".desktop"
    std::string exec;
    std::string mime_types;
    bool operator==(const Installed&) const = default;
};

struct Handler {
    std::string id;
    std::string exec;
    // The argument list that opens the URI; the URI is appended when Exec does not ask for it.
    std::optional<std::vector<std::string>> command(std::string_view uri) const;
    bool operator==(const Handler&) const = default;
};

struct Expanded {
    std::vector<std::string> arguments;
    bool asked_for_the_uri = false;
    bool operator==(const Expanded&) const = default;
};

// <desktop>-mimeapps.list and mimeapps.list in the config home, each config directory and
// each applications directory, in that order.
Paths lists(const std::optional<std::string>& config_home, const std::optional<std::string>& config_dirs,
            const Paths& application_dirs, const std::optional<std::filesystem::path>& home, std::string_view desktop);

std::optional<Handler> default_handler(std::string_view mime_type, const Paths& association_files,
                                       const Paths& application_dirs);

// The usable entries, the most preferred directory's entry of each id, sorted by id.
std::vector<Installed> installed(const Paths& application_dirs);

// Every *.desktop under the directory with its id; links to directories are followed, but a
// directory already being walked is not entered again.
std::vector<std::pair<std::string, std::filesystem::path>> entry_files(const std::filesystem::path& root,
                                                                       const std::filesystem::path& directory);

// The ids that the text lists for the type under the section header ("[Default Applications]").
std::vector<std::string> listed(std::string_view text, std::string_view header, std::string_view mime_type);

// The Exec value as an argument list with %u/%U replaced by the URI; nothing when it cannot be read.
std::optional<Expanded> expanded(std::string_view exec, std::string_view uri);

// The argument list of the installed "<app_id>.desktop", without a URI.
std::optional<std::vector<std::string>> launch_command(std::string_view app_id, const Paths& application_dirs);

}  // namespace velmora::host::mime_apps

#pragma once
// Everything the app host's request handling does outside itself, as operations the program
// supplies once: the desktop's control socket, the files, the folder dialog and HOME. Tests
// supply their own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "velmora/launch/app_host/folder_chooser.hpp"
#include "velmora/launch/control_request.hpp"
#include "velmora/launch/control_response.hpp"
#include "velmora/launch/line_socket.hpp"
#include "velmora/result.hpp"

namespace velmora::launch::app_host {

// A failed file operation: its kind (NotFound is told apart) and the system's text.
using FileError = line_socket::IoError;

struct HostServices {
    // The desktop's response, or the text of the failed ask.
    std::function<Result<control::Response, std::string>(const control::Request&)> ask_desktop;
    // The whole file, which must be UTF-8.
    std::function<Result<std::string, FileError>(const std::filesystem::path&)> read_text;
    // The folder the user picked in the portal's dialog.
    std::function<folder_chooser::Outcome()> pick_folder;
    std::function<bool(const std::filesystem::path&)> writable;
    // Replaces the file's content in place, keeping the file itself (links, mode, owner).
    std::function<Result<Unit, FileError>(const std::filesystem::path&, const std::string&)> write_text;
    // HOME's bytes as the host started, none when unset.
    std::optional<std::string> home;
};

// The time-out of a relayed request: 65 s to clear browsing data, 10 s for the rest.
std::chrono::seconds ask_timeout(const control::Request& request);

// The program's services: asks go to `socket`, files to the disk, folders to the portal.
HostServices system_services(std::filesystem::path socket, std::optional<std::string> home);

// Writes `text` over the file at `path`, creating it when missing. The old text is replaced
// only once the new one is written whole: then the file is cut to its length. When a write
// fails the old text is put back.
Result<Unit, FileError> write_in_place(const std::filesystem::path& path, const std::string& text);

// The whole UTF-8 text of a file.
Result<std::string, FileError> read_utf8(const std::filesystem::path& path);

}  // namespace velmora::launch::app_host

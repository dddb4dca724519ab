#pragma once
// The home index kept across runs: a header line, then one relative path per line.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::host {

struct IndexFileError {
    enum class Case { Missing, Unreadable, NotAnIndex };
    Case what = Case::Missing;
    std::string cause;  // the system's text, for Unreadable

    std::string message() const;
    bool operator==(const IndexFileError&) const = default;
};

namespace index_location {
// $XDG_CACHE_HOME/velmora/file-index, else $HOME/.cache/velmora/file-index; relative values
// count as unset.
std::optional<std::filesystem::path> index_file(
    const std::function<std::optional<std::string>(const std::string&)>& lookup);
}  // namespace index_location

namespace index_file {

Result<std::vector<std::string>, IndexFileError> read(const std::filesystem::path& path);

// The file's text. A path holding a line feed, or ending in a carriage return, would read back
// as other paths: it is left out (the walk finds it again).
std::string lines(const std::vector<std::string>& paths);

// Written as "<name>.writing" and renamed over the file.
Result<Unit, SysError> write(const std::filesystem::path& path, const std::vector<std::string>& paths);

}  // namespace index_file

}  // namespace velmora::host

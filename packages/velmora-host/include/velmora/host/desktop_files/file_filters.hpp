#pragma once
// File-chooser filters (globs and MIME types) as lists of file-name extensions, the MIME types'
// extensions read from the shared MIME-info globs2 files.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::host::file_filters {

// Lower-case extensions without the dot ("png", "tar.gz").
using Extensions = std::vector<std::string>;

class MimeTypes {
public:
    // Each directory's mime/globs2, in order; a missing file is nothing there, a file that
    // cannot be read as UTF-8 text fails the whole table.
    static Result<MimeTypes, SysError> read(const std::vector<std::filesystem::path>& directories);

    // The extensions of every type under the top-level type ("image"), in type order.
    Extensions extensions_of(std::string_view media_type) const;
    const Extensions* of(std::string_view mime_type) const;

    std::map<std::string, Extensions, std::less<>> types;
};

// "*.png" gives png, "*.[Jj][Pp][Gg]" jpg; anything that is not one fixed extension, nothing.
std::optional<std::string> glob_extension(std::string_view glob);

// Kind 0 is a glob, kind 1 a MIME type. Nothing when no pattern gives an extension; an empty
// list when a glob is "*" (every file).
using Pattern = std::pair<std::uint32_t, std::string>;
std::optional<Extensions> extensions(const std::vector<Pattern>& patterns, const MimeTypes& table);

}  // namespace velmora::host::file_filters

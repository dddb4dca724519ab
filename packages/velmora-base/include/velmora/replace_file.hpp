#pragma once
// Replacing a file whole, for every file the desktop keeps: a reader sees the old content or
// the new one, never a part, and nothing found at a temporary name is followed, waited on or
// renamed over the target.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora {

struct ReplaceMode {
    // The mode of a new file, less the umask.
    mode_t created = 0666;
    // A regular file being replaced passes its own mode on to the new one.
    bool keep_old = false;
    // `created` is the new file's mode whole, whatever the umask would take off it (a copy
    // keeps its source's bits). `keep_old` still wins over it.
    bool exact = false;
};

// Fills a file under construction; the descriptor is its only way in.
using FileFiller = std::function<Result<Unit, SysError>(int fd)>;

// Creates a temporary of a name no one else holds in the target's folder
// (O_CREAT|O_EXCL|O_NOFOLLOW), fills it, syncs it and renames it over `path`. The temporary is
// gone again whatever fails.
Result<Unit, SysError> replace_file_with(const std::string& path, const FileFiller& fill, ReplaceMode mode = {});
Result<Unit, SysError> replace_file(const std::string& path, std::string_view bytes, ReplaceMode mode = {});

// Every byte written, a write cut short by a signal taken up again; a write that takes no
// byte fails with EIO.
Result<Unit, SysError> write_all(int fd, std::string_view bytes);

}  // namespace velmora

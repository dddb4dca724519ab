/*
 * Finds the module an app runs from. Relative text is taken from where it was typed. realpath
 * follows links and requires the file to exist. The result is split into the module's folder and
 * its file name.
 */
#include "velmora/launch/app_entry.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "velmora/invariant.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch {

Result<AppEntry, std::string> app_entry(const std::string& typed, const std::string& typed_in) {
    std::string joined = typed;
    if (!typed.starts_with('/')) {
        joined = typed_in;
        if (!joined.ends_with('/')) joined += '/';
        joined += typed;
    }
    // Messages show the typed text made valid UTF-8, never the joined or resolved path.
    const std::string shown = utf8::sanitized(typed);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(joined.c_str(), nullptr), &std::free);
    if (!real) return fail("cannot find the app module " + shown + ": " + SysError::last().text());
    const std::string canonical = real.get();
    struct stat status {};
    // A directory, device or anything else that is not a regular file is refused here, even though
    // realpath found it.
    if (::stat(canonical.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return fail(shown + " is not a file. An app is the JavaScript module whose main export Velmora calls.");
    }
    const std::size_t slash = canonical.rfind('/');
    check(slash != std::string::npos && slash + 1 < canonical.size(), "a canonical file has a directory and a name");
    // A file at the root has its slash at 0. For example, "/app.js" gives the folder "/" and the
    // name "app.js", while "/home/u/app.js" gives "/home/u" and "app.js".
    return AppEntry{slash == 0 ? "/" : canonical.substr(0, slash), canonical.substr(slash + 1)};
}

}  // namespace velmora::launch

/*
 * Removes the desktop entry and both icon files installed for a web app address. uninstall_app
 * first tries the file stem derived from the address. Only when that removes nothing does it scan
 * the applications folder with installed_from_url for velmora-app- entries whose recorded install
 * source equals the address, then remove each of them and gather every removed path. A file that
 * is already gone is skipped, any other unlink failure stops at once with a Remove error, and
 * finding nothing at all is a NotInstalled error.
 */
#include "velmora/launch/uninstall_app.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "velmora/launch/desktop_entry.hpp"
#include "velmora/launch/install_app.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/utf8.hpp"
#include "velmora/utf8_file.hpp"

namespace velmora::launch {

namespace {

// Builds the Read error kind, passing the path through utf8::sanitized so the message is always
// valid text.
UninstallAppError read_error(const std::string& path, SysError error) {
    return UninstallAppError{UninstallAppError::Read{utf8::sanitized(path), error.text()}};
}

}  // namespace

// Read and NotInstalled are tested first, so any other kind is taken to be Remove.
std::string UninstallAppError::message() const {
    if (const auto* none = std::get_if<NotInstalled>(&kind)) {
        return "no app is installed from or opens " + none->address +
               ". For an app installed before uninstall-app, give the address after `velmora open-app` in its "
               "desktop entry.";
    }
    if (const auto* read = std::get_if<Read>(&kind)) return "cannot read " + read->path + ": " + read->error;
    const auto& remove = std::get<Remove>(kind);
    return "cannot remove " + remove.path + ": " + remove.error;
}

// Tries the entry path and the false and true forms of icon_path for stem, in that order, and
// returns only the paths actually unlinked. ENOENT counts as already gone, so an empty result
// means none of the three existed. Files removed before a failure stay removed.
Result<std::vector<std::string>, UninstallAppError> app_removed(const std::string& data_home,
                                                                const std::string& stem) {
    std::vector<std::string> removed;
    for (const std::string& candidate :
         {entry_path(data_home, stem), icon_path(data_home, stem, false), icon_path(data_home, stem, true)}) {
        if (::unlink(candidate.c_str()) == 0) {
            removed.push_back(candidate);
        } else if (errno != ENOENT) {
            const SysError error = SysError::last();
            return fail(UninstallAppError{UninstallAppError::Remove{utf8::sanitized(candidate), error.text()}});
        }
    }
    return removed;
}

Result<std::vector<std::string>, UninstallAppError> installed_from_url(const std::string& applications,
                                                                       const std::string& address) {
    // The deleter closes the directory on every return, including the early error returns inside
    // the loop.
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(applications.c_str()), &::closedir);
    if (!folder) {
        // No applications folder means nothing was installed there, so the result is an empty
        // list, not an error.
        if (errno == ENOENT) return std::vector<std::string>{};
        return fail(read_error(applications, SysError::last()));
    }
    std::vector<std::string> stems;
    for (;;) {
        // readdir returns null both at the end and on failure; clearing errno first is what tells
        // the two apart.
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (entry == nullptr) {
            if (errno != 0) return fail(read_error(applications, SysError::last()));
            break;
        }
        const std::string_view name = entry->d_name;
        // The 8 cut off below is the length of ".desktop", so "velmora-app-notes.desktop" gives
        // the stem "velmora-app-notes". Names that are not UTF-8 are skipped, not read.
        if (!utf8::valid(name) || !name.ends_with(".desktop")) continue;
        const std::string_view stem = name.substr(0, name.size() - 8);
        if (!stem.starts_with("velmora-app-")) continue;
        std::string path = applications;
        if (!path.ends_with('/')) path += '/';
        path += name;
        auto text = utf8::file_text(path);
        // One matching entry that cannot be read fails the whole scan, not only that entry.
        if (!text) return fail(UninstallAppError{UninstallAppError::Read{utf8::sanitized(path), text.error()}});
        if (desktop_entry::installed_from(*text) == address) stems.emplace_back(stem);
    }
    // Sorting makes the removal order independent of the order readdir returns entries in.
    std::sort(stems.begin(), stems.end());
    return stems;
}

Result<std::vector<std::string>, UninstallAppError> uninstall_app(const std::string& address,
                                                                  const std::string& data_home) {
    auto removed = app_removed(data_home, desktop_entry::file_stem(address));
    if (!removed) return removed;
    // A hit under the derived stem ends the search, so the folder scan runs only when that stem
    // had no files.
    if (!removed->empty()) return removed;
    std::string applications = data_home;
    if (!applications.ends_with('/')) applications += '/';
    applications += "applications";
    auto stems = installed_from_url(applications, address);
    if (!stems) return fail(std::move(stems).error());
    std::vector<std::string> all;
    for (const std::string& stem : *stems) {
        auto files = app_removed(data_home, stem);
        if (!files) return files;
        all.insert(all.end(), files->begin(), files->end());
    }
    // NotInstalled is returned only when neither the derived stem nor any scanned entry had a file
    // to remove.
    if (all.empty()) return fail(UninstallAppError{UninstallAppError::NotInstalled{address}});
    return all;
}

}  // namespace velmora::launch

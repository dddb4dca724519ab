#include "velmora/launch/install_app.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "velmora/launch/desktop_entry.hpp"
#include "velmora/launch/web_address.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/replace_file.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch {

namespace {

std::string install_app_joined(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

bool absolute(const std::optional<std::string>& value) { return value && value->starts_with('/'); }

InstallAppError write_error(const std::string& path, SysError error) {
    return InstallAppError{InstallAppError::Write{utf8::sanitized(path), error.text()}};
}

// Makes the folder and every missing one above it.
Result<Unit, SysError> folders(const std::string& path) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string prefix = path.substr(0, at);
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        if (errno != EEXIST) return fail(SysError::last());
        struct stat status {};
        if (::stat(prefix.c_str(), &status) != 0) return fail(SysError::last());
        if (!S_ISDIR(status.st_mode)) return fail(SysError(ENOTDIR));
    }
    return Unit{};
}

Result<Fetched, InstallAppError> fetched(const launch::Fetch& fetch, const std::string& address) {
    auto got = fetch(address);
    if (!got) return fail(InstallAppError{InstallAppError::Fetch{address, std::move(got).error()}});
    return std::move(got).value();
}

}  // namespace

std::optional<std::string> data_home(const VariableLookup& lookup) {
    if (auto data = lookup("XDG_DATA_HOME"); absolute(data)) return data;
    if (auto home = lookup("HOME"); absolute(home)) return install_app_joined(*home, ".local/share");
    return std::nullopt;
}

std::string entry_path(std::string_view data_home, std::string_view stem) {
    return install_app_joined(install_app_joined(data_home, "applications"), std::string(stem) + ".desktop");
}

std::string icon_path(std::string_view data_home, std::string_view stem, bool svg) {
    return install_app_joined(install_app_joined(data_home, "velmora/app-icons"), std::string(stem) + (svg ? ".svg" : ".png"));
}

std::string InstallAppError::message() const {
    if (const auto* web = std::get_if<WebAppError>(&kind)) return web->message();
    if (const auto* fetch = std::get_if<Fetch>(&kind)) return "cannot fetch " + fetch->address + ": " + fetch->reason;
    const auto& write = std::get<Write>(kind);
    return "cannot write " + write.path + ": " + write.reason;
}

Result<Unit, InstallAppError> written(const std::string& path, std::string_view bytes) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? path : slash == 0 ? "/" : path.substr(0, slash);
    if (auto made = folders(folder); !made) return fail(write_error(folder, made.error()));
    if (auto replaced = replace_file(path, bytes); !replaced) return fail(write_error(path, replaced.error()));
    return Unit{};
}

Result<std::string, InstallAppError> install_app(const std::string& typed, const std::string& data_home,
                                                 const launch::Fetch& fetch) {
    if (!web_address::origin(typed)) return fail(InstallAppError{WebAppError{WebAppError::NotWeb{typed}}});
    auto page = fetched(fetch, typed);
    if (!page) return fail(std::move(page).error());
    auto link = manifest_link(utf8::sanitized(page->body), page->landed);
    if (!link) return fail(InstallAppError{std::move(link).error()});
    auto manifest = fetched(fetch, *link);
    if (!manifest) return fail(std::move(manifest).error());
    auto app = web_app(utf8::sanitized(manifest->body), manifest->landed, page->landed);
    if (!app) return fail(InstallAppError{std::move(app).error()});

    const std::string stem = desktop_entry::file_stem(app->start);
    std::optional<std::string> icon;
    if (app->icon) {
        const std::string path = icon_path(data_home, stem, app->icon_is_svg);
        auto image = fetched(fetch, *app->icon);
        if (!image) return fail(std::move(image).error());
        if (auto put = written(path, image->body); !put) return fail(std::move(put).error());
        icon = path;
    }
    const std::string entry = entry_path(data_home, stem);
    const std::string text = desktop_entry::desktop_entry(app->name, app->start, icon, typed);
    if (auto put = written(entry, text); !put) return fail(std::move(put).error());
    return entry;
}

}  // namespace velmora::launch

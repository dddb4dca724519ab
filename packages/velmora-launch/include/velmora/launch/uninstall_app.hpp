#pragma once
// Removing a web app that install-app put in place, named by the address it opens or the
// address it was installed from.
#include <string>
#include <variant>
#include <vector>

#include "velmora/result.hpp"

namespace velmora::launch {

struct UninstallAppError {
    struct NotInstalled {
        std::string address;
        bool operator==(const NotInstalled&) const = default;
    };
    struct Read {
        std::string path;
        std::string error;
        bool operator==(const Read&) const = default;
    };
    struct Remove {
        std::string path;
        std::string error;
        bool operator==(const Remove&) const = default;
    };
    std::variant<NotInstalled, Read, Remove> kind;

    std::string message() const;
    bool operator==(const UninstallAppError&) const = default;
};

// The files of the stem that were there and are gone now: entry, PNG icon, SVG icon.
Result<std::vector<std::string>, UninstallAppError> app_removed(const std::string& data_home,
                                                                const std::string& stem);
// The stems of the launcher's entries in `applications` installed from exactly `address`,
// in byte order.
Result<std::vector<std::string>, UninstallAppError> installed_from_url(const std::string& applications,
                                                                       const std::string& address);
// The files removed, in order; never empty.
Result<std::vector<std::string>, UninstallAppError> uninstall_app(const std::string& address,
                                                                  const std::string& data_home);

}  // namespace velmora::launch

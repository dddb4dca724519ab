#pragma once
// The Account portal: the user's login name, full name and picture, from the accounts
// service on the system bus or else the password database, shared once the user agrees.
#include <pwd.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmora/dbus/connection.hpp"
#include "velmora/dbus/interface.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::portals {

class PortalBus;
class Queue;

namespace account {

struct User {
    std::string login;
    std::string name;                    // never empty when the login is not
    std::optional<std::string> picture;  // a path, as its source gave it
    bool operator==(const User&) const = default;
};

// One whole lookup per call, nothing cached; it blocks, so it runs on a worker.
using Lookup = std::function<Result<User, std::string>()>;

// The user this process runs as: the accounts service on a connection of the lookup's own
// (to the system bus, or to `system_bus` when given), else the password database.
Lookup the_user(std::optional<std::string> system_bus = std::nullopt);

Result<User, dbus::Error> from_accounts_service(dbus::Connection& bus, uid_t uid);

// getpwuid_r's shape, so that a test can stand in for the password database.
using PasswdReader = int (*)(uid_t, passwd*, char*, std::size_t, passwd**);
// The largest buffer an entry gets before it counts as missing.
inline constexpr std::size_t largest_passwd_buffer = std::size_t{1} << 20;
Result<User, std::string> from_passwd(uid_t uid, PasswdReader read = ::getpwuid_r);

// The login name alone, for services that act for the user (print jobs); "unknown", logged
// at warn level, when the password database has no entry.
std::string login_name();

// id, name and, with a picture, image as a file:// URI.
dbus::VariantMap results(const User& user);

}  // namespace account

dbus::Interface account_interface(std::shared_ptr<Queue> queue, account::Lookup lookup, std::weak_ptr<PortalBus> bus);

}  // namespace velmora::compositor::portals

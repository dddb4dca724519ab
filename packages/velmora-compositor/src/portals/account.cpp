// The Account portal and the user lookups behind it.
#include "velmora/compositor/portals/account.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/compositor/portals/uri.hpp"
#include "velmora/log.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor::portals {

namespace {

// The log target for messages from this file.
constexpr const char* target = "velmora_compositor::portals::account";
constexpr const char* account_interface_name = "org.freedesktop.impl.portal.Account";
// The AccountsService bus name, which doubles as the interface name of its FindUserById method.
constexpr const char* accounts = "org.freedesktop.Accounts";

constexpr const char* account_introspection =
    " <interface name=\"org.freedesktop.impl.portal.Account\">\n"
    "  <!--\n"
    "   Look the user up, show the user what would be shared, then answer\n"
    "   with it. Fails without asking when nobody is found.\n"
    "  -->\n"
    "  <method name=\"GetUserInformation\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    " </interface>\n";

// Reads one string property of an AccountsService user object through the Properties interface. A
// missing reply, an unreadable variant or a value that is not a string each become an error.
Result<std::string, dbus::Error> property(dbus::Connection& bus, const std::string& path, const char* name) {
    auto got = bus.call({accounts, path, "org.freedesktop.DBus.Properties", "Get",
                         dbus::pack(std::string("org.freedesktop.Accounts.User"), std::string(name))});
    if (!got) return fail(got.error());
    auto value = got->read<dbus::Variant>();
    if (!value) return fail(value.error());
    auto text = std::get<0>(*value).as<std::string>();
    if (!text) return fail(dbus::Error::invalid_args(std::string(name) + " is not a string"));
    return std::move(*text);
}

// The user is looked up before anything is shown. When nobody is found, the call replies refused
// without opening a dialog.
void get_user_information(const std::shared_ptr<Queue>& queue, const account::Lookup& lookup,
                          const std::weak_ptr<PortalBus>& bus, dbus::Invocation invocation) {
    auto [handle, app_id, window, options] =
        *invocation.take<dbus::ObjectPath, std::string, std::string, dbus::VariantMap>();
    auto user = lookup();
    if (!user) {
        log::warn(target, "an application asked for the user's name, and they were not found",
                  {log::Field::plain("why", user.error())});
        return invocation.reply(response(refused));
    }
    protocol::AccountDialog dialog{
        .reason = dbus::lookup<std::string>(options, "reason"),
        .name = user->name,
        .image = user->picture,
    };
    const auto answer = ask_user(bus, queue, handle.value, std::move(app_id), window,
                                 protocol::PortalKind::Account{std::move(dialog)});
    // Only an Access answer releases the user's details; any other answer replies without results.
    if (!std::holds_alternative<protocol::PortalAnswer::Access>(answer))
        return invocation.reply(response(unanswered(answer)));
    invocation.reply(response(chosen, account::results(*user)));
}

}  // namespace

namespace account {

// Returns a lookup that works anew on each call. It uses the given bus address when there is one
// and the system bus otherwise, and it falls back to passwd when AccountsService cannot answer.
Lookup the_user(std::optional<std::string> system_bus) {
    return [system_bus = std::move(system_bus)]() -> Result<User, std::string> {
        const uid_t uid = ::getuid();
        // The result starts out as a disconnected error and is overwritten inside the block, so it
        // holds the real outcome once the block ends.
        Result<User, dbus::Error> found = fail(dbus::Error::disconnected());
        {
            auto opened = system_bus ? dbus::Connection::open_address(*system_bus, "account lookup")
                                     : dbus::Connection::open(dbus::Bus::System, "account lookup");
            found = opened ? from_accounts_service(*opened, uid) : fail(opened.error());
        }  // the connection ends with the lookup
        if (found) return std::move(found).value();
        log::debug(target, "no AccountsService; the user's name comes from passwd",
                   {log::Field::plain("why", found.error().text())});
        return from_passwd(uid);
    };
}

// FindUserById takes the uid as an int64 and returns the user's object path, from which three
// properties are read. A failure at any step fails the whole lookup.
Result<User, dbus::Error> from_accounts_service(dbus::Connection& bus, uid_t uid) {
    auto path = bus.call({accounts, "/org/freedesktop/Accounts", accounts, "FindUserById",
                          dbus::pack(static_cast<std::int64_t>(uid))});
    if (!path) return fail(path.error());
    auto read = path->read<dbus::ObjectPath>();
    if (!read) return fail(read.error());
    const std::string user = std::get<0>(*read).value;
    auto login = property(bus, user, "UserName");
    if (!login) return fail(login.error());
    auto name = property(bus, user, "RealName");
    if (!name) return fail(name.error());
    auto icon = property(bus, user, "IconFile");
    if (!icon) return fail(icon.error());
    User found{std::move(*login), std::move(*name), std::nullopt};
    // An empty real name falls back to the login, and an empty icon path leaves the user with no
    // picture.
    if (found.name.empty()) found.name = found.login;
    if (!icon->empty()) found.picture = std::move(*icon);
    return found;
}

Result<User, std::string> from_passwd(uid_t uid, PasswdReader read) {
    // A long entry (a big GECOS field, many groups' worth of text) gets a bigger buffer
    // rather than the user counting as unknown.
    std::vector<char> buffer(16384, '\0');
    passwd entry{};
    passwd* result = nullptr;
    int error = 0;
    for (;;) {
        // The buffer doubles on each ERANGE (16384, 32768, and so on) until it reaches
        // largest_passwd_buffer. Any other result, including success, ends the loop.
        error = read(uid, &entry, buffer.data(), buffer.size(), &result);
        if (error != ERANGE || buffer.size() >= largest_passwd_buffer) break;
        buffer.assign(buffer.size() * 2, '\0');
    }
    // A zero error with a null result means the uid has no entry; both cases are reported
    // together.
    if (error != 0 || result == nullptr)
        return fail("uid " + std::to_string(uid) + " has no passwd entry (error " + std::to_string(error) + ")");
    User user;
    user.login = utf8::sanitized(entry.pw_name != nullptr ? entry.pw_name : "");
    const std::string_view gecos = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
    // The display name is the first comma-separated GECOS field, so "Full Name,Room 1" gives "Full
    // Name". An empty field falls back to the login, and passwd never supplies a picture.
    user.name = utf8::sanitized(gecos.substr(0, gecos.find(',')));
    if (user.name.empty()) user.name = user.login;
    return user;
}

// When the current uid has no passwd entry, the login used is the literal "unknown".
std::string login_name() {
    auto user = from_passwd(::getuid());
    if (user) return std::move(user->login);
    log::warn(target, "print jobs go to CUPS as user unknown", {log::Field::plain("why", user.error())});
    return "unknown";
}

// The picture is included only when there is one, as a file URI under "image".
dbus::VariantMap results(const User& user) {
    dbus::VariantMap out{{"id", dbus::Variant(user.login)}, {"name", dbus::Variant(user.name)}};
    if (user.picture) out.emplace("image", dbus::Variant(uri::file_uri(*user.picture)));
    return out;
}

}  // namespace account

dbus::Interface account_interface(std::shared_ptr<Queue> queue, account::Lookup lookup, std::weak_ptr<PortalBus> bus) {
    dbus::Interface interface{account_interface_name, {}, {}, {}, account_introspection};
    interface.methods.push_back(
        {"GetUserInformation",
         {{"handle", "o"}, {"app_id", "s"}, {"parent_window", "s"}, {"options", "a{sv}"}},
         {{"", "u"}, {"", "a{sv}"}},
         [queue = std::move(queue), lookup = std::move(lookup), bus = std::move(bus)](dbus::Invocation invocation) {
             // As with Access, the user lookup and the dialog wait run through
             // answer_from_a_worker, which replies once get_user_information finishes.
             answer_from_a_worker(std::move(invocation), [queue, lookup, bus](dbus::Invocation call) {
                 get_user_information(queue, lookup, bus, std::move(call));
             });
         }});
    return interface;
}

}  // namespace velmora::compositor::portals

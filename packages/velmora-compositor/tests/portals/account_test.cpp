// The Account portal: the user from an accounts service faked on a private system bus, else
// from the password database, and what the application gets once the user agrees.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>

#include "portals/portal_bus.hpp"
#include "velmora/compositor/portals/account.hpp"

namespace velmora::compositor::testing {
namespace {

namespace account = portals::account;
using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using Reply = std::tuple<std::uint32_t, VariantMap>;

// python3-dbusmock serving org.freedesktop.Accounts on a private system bus, with the user
// this process runs as given the properties in `user` (a Python dict).
class FakeAccounts {
public:
    // Starts dbusmock on the given bus and waits up to 30 seconds for it to own the Accounts name,
    // showing its log if it never does. Only then does it add FindUserById and the user object,
    // since the mock interface cannot be reached before the name is owned.
    FakeAccounts(const dbus::testing::PrivateBus& system, const TempFolder& logs, const std::string& user) {
        pid_ = spawn_program({"/usr/bin/python3", "-m", "dbusmock", "--system", "org.freedesktop.Accounts",
                              "/org/freedesktop/Accounts", "org.freedesktop.Accounts"},
                             {"DBUS_SYSTEM_BUS_ADDRESS=" + system.address()}, {.output_file = logs.at("accounts.log")});
        EXPECT_TRUE(eventually(
            [&] { return system.python("print(bus.name_has_owner('org.freedesktop.Accounts'))").out == "True\n"; },
            std::chrono::seconds(30)))
            << contents(logs.at("accounts.log"));
        // FindUserById builds its path from the uid it is given, so it lands on the object added
        // for this process's getuid() and nowhere else.
        const auto set_up = system.python(
            "import dbusmock\n"
            "m = dbus.Interface(bus.get_object('org.freedesktop.Accounts', '/org/freedesktop/Accounts'), dbusmock.MOCK_IFACE)\n"
            "m.AddMethod('org.freedesktop.Accounts', 'FindUserById', 'x', 'o', "
            "'ret = dbus.ObjectPath(\"/org/freedesktop/Accounts/User%d\" % args[0])')\n"
            "m.AddObject('/org/freedesktop/Accounts/User" + std::to_string(::getuid()) +
            "', 'org.freedesktop.Accounts.User', " + user + ", [])\n");
        EXPECT_EQ(set_up.status, 0);
    }
    // Ends the mock with SIGTERM and reaps it, so no child outlives the test.
    ~FakeAccounts() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // Not copyable, so the child is stopped by one destructor only.
    FakeAccounts(const FakeAccounts&) = delete;
    FakeAccounts& operator=(const FakeAccounts&) = delete;

private:
    pid_t pid_ = -1;
};

// What the password database says of this process's user.
account::User from_the_database() {
    // Gives an empty User when there is no entry; the fallback test asserts the login is not empty
    // before it relies on this.
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr) return {};
    std::string gecos = entry->pw_gecos != nullptr ? entry->pw_gecos : "";
    // find gives npos when there is no comma, and substr then keeps the whole field.
    gecos = gecos.substr(0, gecos.find(','));
    // An empty full name falls back to the login; the password database supplies no picture.
    return {entry->pw_name, gecos.empty() ? entry->pw_name : gecos, std::nullopt};
}

// Turns a lookup error into a test failure that carries its text, and into nullopt, so the
// comparison that follows also fails.
std::optional<account::User> found(Result<account::User, std::string> looked_up) {
    if (!looked_up) {
        ADD_FAILURE() << looked_up.error();
        return std::nullopt;
    }
    return std::move(looked_up).value();
}

// Asks GetUserInformation for org.example.Letters with an empty parent window and returns a
// future, so the test can answer the dialog while the call waits.
std::future<Result<dbus::Message, dbus::Error>> asking(PortalService& service, const std::string& handle,
                                                       VariantMap options) {
    return calling(service, "org.freedesktop.impl.portal.Account", "GetUserInformation",
                   dbus::pack(ObjectPath{handle}, std::string("org.example.Letters"), std::string(""), options));
}

TEST(AccountPortal, TheAccountsServiceNamesTheUserAndTheirPicture) {
    dbus::testing::PrivateBus system("system");
    TempFolder logs;
    // RealName is empty, so the expected name on the next line falls back to the login, alice.
    FakeAccounts accounts(system, logs, "{'UserName': 'alice', 'RealName': '', 'IconFile': '/var/icons/a b.png'}");
    const account::User alice{"alice", "alice", "/var/icons/a b.png"};
    // the_user gives a callable; calling it does the lookup.
    EXPECT_EQ(found(account::the_user(system.address())()), alice);

    PortalService service({.system_bus = system.address()});
    auto agreed = asking(service, "/r/u1", {{"reason", Variant("to sign your letters")}});
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    auto item = service.shown()[0];
    EXPECT_EQ(body_of<protocol::PortalKind::Account>(item),
              (protocol::AccountDialog{"to sign your letters", "alice", "/var/icons/a b.png"}));
    // Once the user agrees the response is 0, and the picture path is sent as a file URI with the
    // space written as %20.
    service.portals->answer(item.id, protocol::PortalAnswer::Access{});
    const auto answered = agreed.get();
    ASSERT_TRUE(answered.ok()) << answered.error().text();
    EXPECT_EQ((*answered->read<std::uint32_t, VariantMap>()),
              (Reply{0, {{"id", Variant("alice")}, {"name", Variant("alice")}, {"image", Variant("file:///var/icons/a%20b.png")}}}));

    // A reason that is not a string reaches the dialog as no reason at all.
    auto canceled = asking(service, "/r/u2", {{"reason", Variant(std::int32_t{4})}});
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    item = service.shown()[0];
    EXPECT_EQ(body_of<protocol::PortalKind::Account>(item).reason,
              std::nullopt);
    service.portals->answer(item.id, protocol::PortalAnswer::Canceled{});
    // A canceled dialog gives response 1 and empty results.
    EXPECT_EQ((*canceled.get()->read<std::uint32_t, VariantMap>()), (Reply{1, {}}));
}

TEST(AccountPortal, WithoutAWholeAnswerFromTheServiceThePasswdEntryAnswers) {
    const auto expected = from_the_database();
    ASSERT_FALSE(expected.login.empty());
    // The service knows the user, but the picture cannot be read.
    {
        dbus::testing::PrivateBus system("system");
        TempFolder logs;
        // Without IconFile the answer is not whole, so the result is the passwd entry rather than
        // alice.
        FakeAccounts accounts(system, logs, "{'UserName': 'alice', 'RealName': 'Alice'}");
        EXPECT_EQ(found(account::the_user(system.address())()), expected);
    }
    // No service on the bus, and no bus at all.
    dbus::testing::PrivateBus empty("system");
    EXPECT_EQ(found(account::the_user(empty.address())()), expected);
    EXPECT_EQ(found(account::the_user("unix:path=/nonexistent/bus")()), expected);
    // With no picture, results carry only id and name, with no image key.
    EXPECT_EQ(account::results(expected),
              (VariantMap{{"id", Variant(expected.login)}, {"name", Variant(expected.name)}}));
}

// A password database of the test's own: an entry that needs `needed` bytes of buffer.
struct Database {
    // Static so that functions with the plain C lookup signature, which cannot capture, can reach
    // them; each test sets them afresh.
    static inline std::size_t needed = 0;
    static inline std::string name, gecos;
    static inline std::vector<std::size_t> tried;

    // Shaped like getpwuid_r. It records each buffer size it is offered and answers ERANGE while
    // that is below needed; otherwise it writes name and gecos NUL-terminated one after the other
    // into the buffer and points the entry at them.
    static int entry(uid_t, passwd* out, char* buffer, std::size_t size, passwd** result) {
        tried.push_back(size);
        *result = nullptr;
        if (size < needed) return ERANGE;
        std::memcpy(buffer, name.c_str(), name.size() + 1);
        std::memcpy(buffer + name.size() + 1, gecos.c_str(), gecos.size() + 1);
        *out = passwd{};
        out->pw_name = buffer;
        out->pw_gecos = buffer + name.size() + 1;
        *result = out;
        return 0;
    }
    // Success with no entry, which is how an unknown uid is reported.
    static int none(uid_t, passwd*, char*, std::size_t, passwd** result) {
        *result = nullptr;
        return 0;
    }
};

TEST(AccountPasswd, ALongEntryGetsABiggerBufferUpToOneMebibyte) {
    Database::name = "ann";
    Database::gecos = "Ann Example,Room 4,,";
    // Sizes double from 16384: 16384 and 32768 fall short of 40000 and get ERANGE, and 65536
    // succeeds.
    Database::needed = 40000;
    Database::tried.clear();
    // The gecos is cut at its first comma, leaving "Ann Example".
    EXPECT_EQ(found(account::from_passwd(4242, Database::entry)), (account::User{"ann", "Ann Example", std::nullopt}));
    EXPECT_EQ(Database::tried, (std::vector<std::size_t>{16384, 32768, 65536}));

    // 4 MiB is never reached. Doubling from 16384 gives 7 tries, the last 16384*64 = 1048576,
    // after which the error carries ERANGE.
    Database::needed = std::size_t{4} << 20;
    Database::tried.clear();
    auto too_long = account::from_passwd(4242, Database::entry);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "uid 4242 has no passwd entry (error " + std::to_string(ERANGE) + ")");
    EXPECT_EQ(Database::tried.back(), account::largest_passwd_buffer);
    EXPECT_EQ(Database::tried.size(), 7u);

    auto unknown = account::from_passwd(4242, Database::none);
    ASSERT_FALSE(unknown);
    // A lookup that finds nothing without failing is reported with error 0.
    EXPECT_EQ(unknown.error(), "uid 4242 has no passwd entry (error 0)");
}

TEST(AccountPasswd, TheFullNameIsTheGecosUpToItsFirstComma) {
    // needed is 0, so the first buffer always fits.
    Database::needed = 0;
    Database::name = "ann";
    // A full name that is empty, or empty before its first comma, falls back to the login ann.
    const std::pair<std::string, std::string> cases[] = {
        {"Ann", "Ann"}, {"", "ann"}, {",Room 4", "ann"}, {"Jos\xE9", "Jos\xEF\xBF\xBD"},
    };
    for (const auto& [gecos, name] : cases) {
        Database::gecos = gecos;
        EXPECT_EQ(account::from_passwd(1, Database::entry)->name, name) << gecos;
    }
}

}  // namespace
}  // namespace velmora::compositor::testing

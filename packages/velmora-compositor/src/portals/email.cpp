// The Email portal.
#include "velmora/compositor/portals/email.hpp"

#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/compositor/portals/uri.hpp"
#include "velmora/host/desktop_files/data_dirs.hpp"
#include "velmora/host/desktop_files/mime_apps.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals {

namespace {

// Log target for this portal's warnings.
constexpr const char* target = "velmora_compositor::portals::email";
constexpr const char* interface_name = "org.freedesktop.impl.portal.Email";

constexpr const char* introspection =
    " <interface name=\"org.freedesktop.impl.portal.Email\">\n"
    "  <!--\n"
    "   Open the mail client on the message `options` describes. Answers `0`\n"
    "   once it is started, `2` when there is none.\n"
    "  -->\n"
    "  <method name=\"ComposeEmail\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"_parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    " </interface>\n";

// Each recipient and each query value goes through `percent_encoded` with `'@'` as its extra
// argument. Query keys are not passed through it.
std::string encoded(std::string_view value) { return uri::percent_encoded(value, '@'); }

// Missing lists become empty, so `mailto` loops over nothing. Missing single strings stay empty
// optionals, so `mailto` leaves them out.
Message message_of(const dbus::VariantMap& options) {
    using Strings = std::vector<std::string>;
    return Message{
        .address = dbus::lookup<std::string>(options, "address"),
        .addresses = dbus::lookup<Strings>(options, "addresses").value_or(Strings{}),
        .cc = dbus::lookup<Strings>(options, "cc").value_or(Strings{}),
        .bcc = dbus::lookup<Strings>(options, "bcc").value_or(Strings{}),
        .subject = dbus::lookup<std::string>(options, "subject"),
        .body = dbus::lookup<std::string>(options, "body"),
        .attachments = dbus::lookup<Strings>(options, "attachments").value_or(Strings{}),
    };
}

// Runs on a worker. The URI is built from the options and handed to the mail client. A failure is
// logged with its reason and answered as refused. Either way the results map is empty.
void compose_email(const MailClient& mail_client, dbus::Invocation invocation) {
    auto [handle, app_id, parent_window, options] =
        *invocation.take<dbus::ObjectPath, std::string, std::string, dbus::VariantMap>();
    const std::string uri = mailto(message_of(options));
    std::uint32_t code = chosen;
    if (auto started = mail_client(uri); !started) {
        log::warn(target, "an application's email was not opened",
                  {log::Field::plain("why", started.error()), log::Field::text("handle", handle.value),
                   log::Field::text("app_id", app_id)});
        code = refused;
    }
    invocation.reply(portals::response(code));
}

}  // namespace

// Recipients go before the `?` and everything else goes in the query. For example, address a,
// addresses [b], cc [c] and subject s give "mailto:" + enc(a) + "," + enc(b) + "?cc=" + enc(c) +
// "&subject=" + enc(s), where enc is `encoded`.
std::string mailto(const Message& message) {
    std::string recipients;
    const auto recipient = [&](const std::string& address) {
        // A comma is written only between recipients, never before the first one.
        if (!recipients.empty()) recipients += ',';
        recipients += encoded(address);
    };
    // The single `address` comes first, then `addresses` in their given order.
    if (message.address) recipient(*message.address);
    for (const std::string& address : message.addresses) recipient(address);

    std::string query;
    const auto part = [&](std::string_view key, std::string_view value) {
        if (!query.empty()) query += '&';
        query.append(key).append("=").append(encoded(value));
    };
    // The order is fixed: cc, bcc, subject, body, then attachments. The key is repeated once per
    // value, so two cc entries give "cc=…&cc=…".
    for (const std::string& cc : message.cc) part("cc", cc);
    for (const std::string& bcc : message.bcc) part("bcc", bcc);
    if (message.subject) part("subject", *message.subject);
    if (message.body) part("body", *message.body);
    for (const std::string& attachment : message.attachments) part("attach", attachment);

    std::string uri = "mailto:" + recipients;
    // With no query parts there is no `?`. A message with nothing in it gives just "mailto:".
    if (!query.empty()) uri += "?" + query;
    return uri;
}

// Each call of the returned closure reads the environment and the MIME application lists again, so
// changes made between calls are picked up.
MailClient mail_client(Starter start, ReadEnvironment read) {
    return [start = std::move(start), read = std::move(read)](const std::string& uri) -> Result<Unit, std::string> {
        const auto home = read("HOME");
        std::vector<std::filesystem::path> application_dirs;
        // Each data directory from the XDG variables and HOME contributes its `applications`
        // subfolder. These folders are searched both for the lists and for the handler's desktop
        // file.
        for (const auto& dir : host::data_dirs(read("XDG_DATA_HOME"), read("XDG_DATA_DIRS"), home))
            application_dirs.push_back(dir / "applications");
        const auto lists = host::mime_apps::lists(read("XDG_CONFIG_HOME"), read("XDG_CONFIG_DIRS"), application_dirs,
                                                  home ? std::optional<std::filesystem::path>(*home) : std::nullopt,
                                                  "velmora");
        // Picks the default handler for the mailto scheme from the lists just read.
        const auto handler = host::mime_apps::default_handler("x-scheme-handler/mailto", lists, application_dirs);
        if (!handler) return fail(std::string("no installed application opens mailto: links"));
        // Builds the handler's command line with the URI. An Exec line that cannot be read fails
        // with the handler's id in the message.
        auto command = handler->command(uri);
        if (!command) return fail(handler->id + " has an Exec line that cannot be read");
        // The starter is checked only after a handler is found. With no handler, the "no installed
        // application" error is reported first.
        if (!start) return fail(std::string("this desktop starts no programs for its portals"));
        // Success means only that the command was handed to `start`. What happens to the started
        // program is not awaited.
        start(std::move(*command));
        return Unit{};
    };
}

dbus::Interface email_interface(MailClient mail_client) {
    dbus::Interface interface{interface_name, {}, {}, {}, introspection};
    interface.methods.push_back(
        {"ComposeEmail",
         {{"handle", "o"}, {"app_id", "s"}, {"_parent_window", "s"}, {"options", "a{sv}"}},
         {{"", "u"}, {"", "a{sv}"}},
         [mail_client = std::move(mail_client)](dbus::Invocation invocation) {
             // Reading the lists and starting the client block: not on the connection's thread.
             answer_from_a_worker(std::move(invocation),
                                  [mail_client](dbus::Invocation call) { compose_email(mail_client, std::move(call)); });
         }});
    return interface;
}

}  // namespace velmora::compositor::portals

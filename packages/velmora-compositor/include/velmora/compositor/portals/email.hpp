#pragma once
// The Email portal: no dialog; the message becomes a mailto: URI that the user's mail client
// (the default handler of x-scheme-handler/mailto) is started on.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/portals/hub.hpp"
#include "velmora/dbus/interface.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::portals {

// An environment variable's value, none when unset.
using ReadEnvironment = std::function<std::optional<std::string>(const std::string&)>;
// Starts the mail client on a URI; why nothing was started when it fails. Callable from any
// thread.
using MailClient = std::function<Result<Unit, std::string>(const std::string& uri)>;

struct Message {
    std::optional<std::string> address;
    std::vector<std::string> addresses;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::optional<std::string> subject;
    std::optional<std::string> body;
    std::vector<std::string> attachments;
};

// "mailto:" with the recipients joined by "," and the query parts (cc, bcc, subject, body,
// attach) joined by "&"; every value percent-encoded on its own with "@" kept.
std::string mailto(const Message& message);

// Looks the handler up anew on every call, so that a newly chosen client takes the next
// message; the command goes to `start`.
MailClient mail_client(Starter start, ReadEnvironment read);

dbus::Interface email_interface(MailClient mail_client);

}  // namespace velmora::compositor::portals

// The Access portal.
#include "velmora/compositor/portals/access.hpp"

#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/dialog.hpp"

namespace velmora::compositor::portals {

namespace {

// The D-Bus interface name, which is the same as the one in the introspection XML below.
constexpr const char* interface_name = "org.freedesktop.impl.portal.Access";

// The introspection text must agree with the method signature pushed in access_interface.
constexpr const char* introspection =
    " <interface name=\"org.freedesktop.impl.portal.Access\">\n"
    "  <!--\n"
    "   Ask, and answer with the portal's response. No `choices`: the shell's\n"
    "   dialog offers none, so the results are empty.\n"
    "  -->\n"
    "  <method name=\"AccessDialog\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"title\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"subtitle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"body\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    " </interface>\n";

// Reads the call's arguments, builds the shell's access dialog, waits for the user's answer and
// replies.
void access_dialog(const std::shared_ptr<Queue>& queue, const std::weak_ptr<PortalBus>& bus,
                   dbus::Invocation invocation) {
    auto [handle, app_id, window, title, subtitle, body, options] =
        *invocation.take<dbus::ObjectPath, std::string, std::string, std::string, std::string, std::string,
                         dbus::VariantMap>();
    // Both labels are optional and are taken from the options only when present; destructive
    // defaults to false.
    protocol::AccessDialog dialog{
        .title = std::move(title),
        .subtitle = std::move(subtitle),
        .body = std::move(body),
        .grant_label = dbus::lookup<std::string>(options, "grant_label"),
        .deny_label = dbus::lookup<std::string>(options, "deny_label"),
        .destructive = dbus::lookup<bool>(options, "destructive").value_or(false),
    };
    const auto answer = ask_user(bus, queue, handle.value, std::move(app_id), window,
                                 protocol::PortalKind::Access{std::move(dialog)});
    // Only an Access answer counts as granted, and a grant replies with no results. Any other
    // answer is passed to unanswered to pick the response code.
    const bool granted = std::holds_alternative<protocol::PortalAnswer::Access>(answer);
    invocation.reply(response(granted ? chosen : unanswered(answer)));
}

}  // namespace

dbus::Interface access_interface(std::shared_ptr<Queue> queue, std::weak_ptr<PortalBus> bus) {
    dbus::Interface interface{interface_name, {}, {}, {}, introspection};
    interface.methods.push_back(
        {"AccessDialog",
         {{"handle", "o"}, {"app_id", "s"}, {"parent_window", "s"}, {"title", "s"}, {"subtitle", "s"}, {"body", "s"},
          {"options", "a{sv}"}},
         {{"", "u"}, {"", "a{sv}"}},
         [queue = std::move(queue), bus = std::move(bus)](dbus::Invocation invocation) {
             // ask_user returns the answer itself, so each call is run through
             // answer_from_a_worker, which holds the invocation until access_dialog replies.
             answer_from_a_worker(std::move(invocation), [queue, bus](dbus::Invocation call) {
                 access_dialog(queue, bus, std::move(call));
             });
         }});
    return interface;
}

}  // namespace velmora::compositor::portals

// The AppChooser portal.
#include "velmora/compositor/portals/app_chooser.hpp"

#include <string>
#include <utility>
#include <vector>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/queue.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals {

namespace {

// Log target for this file's messages.
constexpr const char* app_chooser_target = "velmora_compositor::portals::app_chooser";
constexpr const char* app_chooser_interface_name = "org.freedesktop.impl.portal.AppChooser";

// Introspection XML served for the interface; its method signatures must stay in step with those
// registered in app_chooser_interface.
constexpr const char* app_chooser_introspection =
    " <interface name=\"org.freedesktop.impl.portal.AppChooser\">\n"
    "  <!--\n"
    "   Ask, and answer with the portal's response and, on success, the\n"
    "   `choice` and the application's `activation_token`.\n"
    "  -->\n"
    "  <method name=\"ChooseApplication\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"as\" name=\"choices\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   The frontend found more applications while the dialog is up.\n"
    "  -->\n"
    "  <method name=\"UpdateChoices\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"as\" name=\"choices\" direction=\"in\"/>\n"
    "  </method>\n"
    " </interface>\n";

// Each value a string variant.
dbus::VariantMap results(std::vector<std::pair<std::string, std::string>> pairs) {
    // Because of insert_or_assign, a key given twice keeps its later value.
    dbus::VariantMap out;
    for (auto& [key, value] : pairs) out.insert_or_assign(std::move(key), dbus::Variant(std::move(value)));
    return out;
}

// Runs on a worker thread and blocks in ask_user until the user answers or the request ends, then
// replies exactly once.
void choose_application(const std::shared_ptr<Queue>& queue, const std::weak_ptr<PortalBus>& weak_bus,
                        dbus::Invocation invocation) {
    // The arguments are moved out of the invocation in the order of the method's in-signature.
    auto [handle, app_id, parent_window, choices, options] =
        *invocation.take<dbus::ObjectPath, std::string, std::string, std::vector<std::string>, dbus::VariantMap>();
    protocol::AppChooserDialog dialog{
        .choices = std::move(choices),
        .last_choice = dbus::lookup<std::string>(options, "last_choice"),
        .content_type = dbus::lookup<std::string>(options, "content_type"),
        .uri = dbus::lookup<std::string>(options, "uri"),
        .filename = dbus::lookup<std::string>(options, "filename"),
    };
    // Only the caller gets its token back; the shell never sees it.
    const auto token = dbus::lookup<std::string>(options, "activation_token");
    // A missing "modal" option counts as modal. A non-modal dialog is asked with an empty parent
    // window, so it is not tied to the caller's window.
    const bool modal = dbus::lookup<bool>(options, "modal").value_or(true);

    const protocol::PortalAnswer answer = ask_user(weak_bus, queue, handle.value, std::move(app_id), modal ? parent_window : "",
                                              protocol::PortalKind::AppChooser{std::move(dialog)});
    // Null when the answer is anything other than an AppChooser choice; the reply then carries
    // only the response code that unanswered derives from the answer.
    const auto* chosen = answered_as<protocol::PortalAnswer::AppChooser>(answer);
    if (!chosen) return invocation.reply(response(unanswered(answer)));
    std::vector<std::pair<std::string, std::string>> pairs{{"choice", chosen->choice}};
    // The caller's own activation token goes back only on success, and only when the caller
    // supplied one.
    if (token) pairs.emplace_back("activation_token", *token);
    invocation.reply(response(portals::chosen, results(std::move(pairs))));
}

// Answered on the connection's thread without waiting on the user. It replies with an empty body
// in every case, including when the dialog is gone.
void update_choices(Queue& queue, dbus::Invocation invocation) {
    auto [handle, offered] = *invocation.read<dbus::ObjectPath, std::vector<std::string>>();
    std::vector<std::string> choices = std::move(offered);
    // Only the caller that opened the dialog names it by its handle.
    const auto ids = queue.requested_at(invocation.message().sender, handle.value);
    // Only the first id is used when several requests share this sender and handle.
    const auto id = ids.empty() ? std::nullopt : std::optional(ids.front());
    if (!id) {
        log::debug(app_chooser_target, "new choices for a dialog that is gone",
                   {log::Field::plain("why", "no portal request is open under this handle"),
                    log::Field::text("handle", handle.value)});
        return invocation.reply({});
    }
    // Another portal's dialog under the id stays as it is; the list is published again anyway.
    const bool waiting = queue.revise(*id, [&](protocol::PortalKind& kind) {
        // The kind is viewed through its Alternatives base so that std::get_if can test for the
        // AppChooser case.
        auto* chooser = std::get_if<protocol::PortalKind::AppChooser>(static_cast<protocol::portal_kind::Alternatives*>(&kind));
        if (chooser) chooser->body.choices = std::move(choices);
    });
    if (!waiting)
        log::debug(app_chooser_target, "new choices for a dialog already answered",
                   {log::Field::plain("why", "no portal dialog is waiting under this id"),
                    log::Field::text("handle", handle.value)});
    invocation.reply({});
}

}  // namespace

// ChooseApplication goes to a worker through answer_from_a_worker because it waits on the user,
// while UpdateChoices is answered inline because it only edits a waiting dialog. Each lambda
// copies queue, so the queue lives as long as the handlers do.
dbus::Interface app_chooser_interface(std::shared_ptr<Queue> queue, std::weak_ptr<PortalBus> bus) {
    // The methods are filled in below; unlike the Background interface, no signal is listed.
    dbus::Interface interface{app_chooser_interface_name, {}, {}, {}, app_chooser_introspection};
    interface.methods.push_back(
        {"ChooseApplication",
         {{"handle", "o"}, {"app_id", "s"}, {"parent_window", "s"}, {"choices", "as"}, {"options", "a{sv}"}},
         {{"", "u"}, {"", "a{sv}"}},
         [queue, bus](dbus::Invocation invocation) {
             answer_from_a_worker(std::move(invocation), [queue, bus](dbus::Invocation call) {
                 choose_application(queue, bus, std::move(call));
             });
         }});
    interface.methods.push_back({"UpdateChoices", {{"handle", "o"}, {"choices", "as"}}, {},
                                 [queue](dbus::Invocation invocation) { update_choices(*queue, std::move(invocation)); }});
    return interface;
}

}  // namespace velmora::compositor::portals

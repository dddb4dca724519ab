#include "velmora/launch/app_host/folder_chooser.hpp"

#include <chrono>

#include "velmora/dbus/connection.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch::folder_chooser {
namespace {

using namespace std::chrono_literals;

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* chooser_interface = "org.freedesktop.portal.FileChooser";
constexpr const char* response_rule = "type='signal',interface='org.freedesktop.portal.Request',member='Response'";

dbus::VariantMap options() {
    return {
        {"directory", dbus::Variant(true)},
        {"modal", dbus::Variant(true)},
        {"accept_label", dbus::Variant("Load")},
        {"handle_token", dbus::Variant("velmora_settings")},
    };
}

Failure failure(std::string text) { return Failure{std::move(text)}; }

}  // namespace

Outcome choose_folder(dbus::Connection& bus, std::string_view title) {
    // Subscribed before asking: the portal may answer before its reply to OpenFile arrives.
    auto queue = bus.queue(response_rule);
    if (!queue) return failure("cannot listen for the portal's answer: " + queue.error().text());

    auto reply = bus.call({portal_name, portal_path, chooser_interface, "OpenFile",
                           dbus::pack(std::string(), std::string(title), options())});
    if (!reply) return failure("the file chooser portal did not open: " + reply.error().text());
    auto handle = reply->read<dbus::ObjectPath>();
    if (!handle) return failure("the file chooser portal did not open: " + handle.error().text());
    const std::string& path = std::get<0>(*handle).value;

    for (;;) {
        auto taken = queue->next();
        if (!taken) return failure("lost the portal's answer: " + taken.error().text());
        if (!taken->has_value()) return failure("the session bus closed before the file chooser answered");
        const dbus::Message& message = **taken;
        // Signals of other requests, and any other peer's on this path, are not the answer.
        if (message.path != path || message.sender != reply->sender) continue;

        auto response = message.read<uint32_t, dbus::VariantMap>();
        if (!response) return failure("the portal's answer is not a response: " + response.error().text());
        const auto& [code, results] = *response;
        if (code == 0) return first_folder(results);
        if (code == 1) return Cancelled{};
        return failure("the file chooser failed with response " + std::to_string(code));
    }
}

Outcome pick_folder(std::string_view title) {
    auto bus = dbus::Connection::open(dbus::Bus::Session, "folder chooser", dbus::Timeout::after(2s));
    if (!bus) return failure("cannot reach the session bus: " + bus.error().text());
    Outcome outcome = choose_folder(*bus, title);
    if (const auto* folder = std::get_if<Folder>(&outcome); folder && !utf8::valid(folder->path))
        return failure("the chosen folder's path is not UTF-8");
    return outcome;
}

}  // namespace velmora::launch::folder_chooser

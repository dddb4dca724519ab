#include "velmora/launch/power.hpp"

#include <cstdint>

namespace velmora::launch::power {

namespace {

struct Texts {
    const char* word;
    const char* title;
    const char* subtitle;
    const char* grant;
};

Texts texts(Power power) {
    switch (power) {
    case Power::PowerOff:
        return {"shutdown", "Shut down?", "Are you sure you want to shut down? Unsaved work is lost.", "Shut down"};
    case Power::Reboot:
        return {"reboot", "Reboot?", "Are you sure you want to reboot? Unsaved work is lost.", "Reboot"};
    case Power::LogOut:
        break;
    }
    return {"logout", "Log out?", "Are you sure you want to log out? Unsaved work is lost.", "Log out"};
}

constexpr const char* portal_path = "/org/freedesktop/portal/desktop";

}  // namespace

Result<Command, std::string> command(Power power, const std::optional<std::string>& session_id) {
    switch (power) {
    case Power::PowerOff:
        return Command{"systemctl", {"poweroff", "-i"}};
    case Power::Reboot:
        return Command{"systemctl", {"reboot", "-i"}};
    case Power::LogOut:
        break;
    }
    if (!session_id) return fail(std::string("XDG_SESSION_ID is not set: no login session to log out of"));
    return Command{"loginctl", {"terminate-session", *session_id}};
}

std::string handle(Power power, pid_t pid) {
    return std::string(portal_path) + "/request/launcher/" + texts(power).word + "_" + std::to_string(pid);
}

Result<bool, std::string> confirmed(dbus::Connection& bus, Power power, pid_t pid) {
    const Texts dialog = texts(power);
    const dbus::VariantMap options{
        {"grant_label", dbus::Variant(std::string(dialog.grant))},
        {"deny_label", dbus::Variant(std::string("Cancel"))},
        {"destructive", dbus::Variant(true)},
    };
    dbus::MethodCall call{
        "org.freedesktop.impl.portal.desktop.velmora",
        portal_path,
        "org.freedesktop.impl.portal.Access",
        "AccessDialog",
        {dbus::Variant(dbus::ObjectPath{handle(power, pid)}), dbus::Variant("velmora:shell"), dbus::Variant(""),
         dbus::Variant(dialog.title), dbus::Variant(dialog.subtitle), dbus::Variant(""),
         dbus::Variant::of(options)},
    };
    const auto no_answer = [](const dbus::Error& error) {
        return "the desktop's Access dialog did not answer: " + error.text();
    };
    auto reply = bus.call(std::move(call), dbus::Timeout::never());
    if (!reply) return fail(no_answer(reply.error()));
    auto answer = reply->read<std::uint32_t, dbus::VariantMap>();
    if (!answer) return fail(no_answer(answer.error()));
    const std::uint32_t response = std::get<0>(*answer);
    if (response == 0) return true;
    if (response == 1 || response == 2) return false;
    return fail("the Access dialog answered " + std::to_string(response));
}

}  // namespace velmora::launch::power

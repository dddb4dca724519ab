#include "velmora/launch/graphical_session.hpp"

#include "velmora/json/io.hpp"
#include "velmora/launch/environment.hpp"
#include "velmora/launch/notification.hpp"
#include "velmora/launch/said.hpp"
#include "velmora/launch/session.hpp"
#include "velmora/launch/shell_source.hpp"

namespace velmora::launch {
namespace {

// The session document is four short keys; past this a file is not one.
constexpr std::size_t largest_session_document = 64 * 1024;

constexpr const char* variables[] = {"XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY", "VELMORA_SOCK", "XDG_SESSION_TYPE"};

dbus::Variant texts(std::vector<std::string> items) {
    std::vector<dbus::Variant> variants;
    for (auto& item : items) variants.emplace_back(std::move(item));
    return dbus::Variant::array("s", std::move(variants));
}

Result<Unit, dbus::Error> call(dbus::Connection& bus, const std::string& member, dbus::Body body) {
    auto replied = call_briefly(bus, {"org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                      "org.freedesktop.systemd1.Manager", member, std::move(body)});
    if (!replied) return fail(std::move(replied).error());
    return Unit{};
}

Result<bool, dbus::Error> has_owner(dbus::Connection& bus, const std::string& name) {
    auto replied = call_briefly(bus, {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", {dbus::Variant(name)}});
    if (!replied) return fail(std::move(replied).error());
    std::optional<bool> answer;
    if (replied->body.size() == 1) answer = replied->body.front().as<bool>();
    if (!answer) return fail(dbus::Error::failed("NameHasOwner answered with " + replied->signature()));
    return *answer;
}

}  // namespace

Result<Unit, dbus::Error> name(dbus::Connection& bus) {
    return call(bus, "SetEnvironment", {texts({"XDG_CURRENT_DESKTOP=velmora", "XDG_SESSION_TYPE=wayland"})});
}

Result<Unit, dbus::Error> begin(dbus::Connection& bus, const std::string& wayland_display,
                                const std::string& control_socket) {
    auto set = call(bus, "SetEnvironment",
                    {texts({"XDG_CURRENT_DESKTOP=velmora", "WAYLAND_DISPLAY=" + wayland_display,
                            "VELMORA_SOCK=" + shown(control_socket), "XDG_SESSION_TYPE=wayland"})});
    if (!set) return set;
    return call(bus, "StartUnit", {dbus::Variant("velmora-session.target"), dbus::Variant("replace")});
}

Result<Unit, dbus::Error> end(dbus::Connection& bus) {
    auto stopped = call(bus, "StartUnit",
                        {dbus::Variant("velmora-session-shutdown.target"), dbus::Variant("replace-irreversibly")});
    if (!stopped) return stopped;
    return call(bus, "UnsetEnvironment", {texts({variables[0], variables[1], variables[2], variables[3]})});
}

SaidSession::SaidSession(const std::string& platform) {
    if (platform != "drm") return;
    is_the_session_ = true;
    auto asked = session_bus();
    Result<bool, dbus::Error> owner = asked ? has_owner(*asked, "org.freedesktop.systemd1")
                                            : Result<bool, dbus::Error>(fail(asked.error()));
    if (owner && *owner) {
        user_manager_ = true;
    } else if (owner) {
        warn("no systemd user manager is on the session bus, so apps share the desktop's cgroup");
    } else {
        warn("the session bus did not say whether a user manager runs, so apps share the desktop's cgroup: " +
             owner.error().text());
    }
    auto bus = session_bus();
    Result<Unit, dbus::Error> told = bus ? name(*bus) : Result<Unit, dbus::Error>(fail(bus.error()));
    if (!told) {
        warn("the user manager was not told this desktop's name before the desktop started: " + told.error().text());
        return;
    }
    connection_ = std::make_unique<dbus::Connection>(std::move(bus).value());
}

SaidSession::~SaidSession() {
    if (!connection_) return;
    if (auto ended = end(*connection_); !ended)
        warn("the user manager still holds this desktop's session: " + ended.error().text());
    connection_.reset();
}

void SaidSession::tell(const std::string& session_document, const std::string& control_socket) {
    auto told = [&]() -> Result<dbus::Connection, std::string> {
        auto text = read_here(session_document, largest_session_document);
        if (!text) return fail("cannot read " + shown(session_document) + ": the file cannot be read as UTF-8 text");
        auto session = json::read<Session>(*text);
        if (!session) return fail(shown(session_document) + " is not a session: " + session.error().to_string());
        auto bus = session_bus();
        if (!bus) return fail(bus.error().text());
        if (auto begun = begin(*bus, session->wayland_display, control_socket); !begun) return fail(begun.error().text());
        return std::move(bus).value();
    }();
    if (!told) {
        warn("the user manager was not told this desktop is the session, so the portal will not start in it: " +
             told.error());
        return;
    }
    auto fresh = std::make_unique<dbus::Connection>(std::move(told).value());
    std::lock_guard hold(lock_);
    connection_ = std::move(fresh);
}

}  // namespace velmora::launch

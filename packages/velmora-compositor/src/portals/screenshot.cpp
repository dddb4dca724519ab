// The Screenshot portal: Screenshot with its permission check, and PickColor.
#include "velmora/compositor/portals/screenshot.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/compositor/portals/uri.hpp"
#include "velmora/log.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor::portals {

namespace {

// Log target for this file's warnings.
constexpr const char* screenshot_target = "velmora_compositor::portals::screenshot";
constexpr const char* screenshot_interface_name = "org.freedesktop.impl.portal.Screenshot";
constexpr const char* store_name = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* store_path = "/org/freedesktop/impl/portal/PermissionStore";
// The error the permission store answers when it has no such table; kept treats it as no stored
// answer and does not log it.
constexpr const char* not_found = "org.freedesktop.portal.Error.NotFound";

constexpr const char* screenshot_introspection =
    " <interface name=\"org.freedesktop.impl.portal.Screenshot\">\n"
    "  <!--\n"
    "   Saves a PNG of the desk in the screenshots folder and answers its `file://`\n"
    "   `uri`. `interactive` lets the user pick an area or a window, and copy it, in the\n"
    "   shell's dialog. Without `interactive` or `permission_store_checked` the\n"
    "   application's stored answer decides; with none the user is asked once.\n"
    "  -->\n"
    "  <method name=\"Screenshot\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   The `color` the user picked on the frozen desk: sRGB red, green and blue, each\n"
    "   from 0 to 1.\n"
    "  -->\n"
    "  <method name=\"PickColor\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <property name=\"version\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    " </interface>\n";

using A = protocol::PortalAnswer;

// A dialog that ended without a pick: the shell's refusals fail, anything else is the user's no.
std::uint32_t not_picked(const A& answer) {
    const bool refusal = std::holds_alternative<A::Refused>(answer) || std::holds_alternative<A::Pressed>(answer) ||
                         std::holds_alternative<A::Released>(answer);
    // For example, A::Canceled gives canceled and A::Pressed gives refused.
    return refusal ? refused : canceled;
}

// The caller's request handle, app id and parent window, passed on to every dialog.
struct Call {
    std::string handle;
    std::string app_id;
    std::string window;
};

// State shared by both methods: queue carries the dialogs, shots shoots, copies and saves, and bus
// is held weakly, so this object never keeps the bus alive.
struct Screenshot {
    std::shared_ptr<Queue> queue;
    std::shared_ptr<const Shots> shots;
    std::weak_ptr<PortalBus> bus;

    // Shoots the whole desk. A failure is logged and becomes nullopt, which both callers answer as
    // refused.
    std::optional<casting::shots::Desk> desk() const {
        auto shot = shots->shoot_desk();
        if (shot) return std::move(shot).value();
        log::warn(screenshot_target, "the desk could not be shot for a screenshot", {log::Field::plain("why", shot.error())});
        return std::nullopt;
    }

    // Calls a permission store method and waits for its answer. A bus already gone and a with()
    // that yields nothing both become disconnected; otherwise the call's own result, error
    // included, is returned.
    Result<dbus::Message, dbus::Error> store_call(const std::string& member, dbus::Body body) const {
        const auto on_bus = bus.lock();
        if (!on_bus) return fail(dbus::Error::disconnected());
        auto called = on_bus->with([&](dbus::Connection& connection) {
            return connection.call({store_name, store_path, store_name, member, std::move(body)});
        });
        if (!called) return fail(dbus::Error::disconnected());
        return std::move(*called);
    }

    enum class Kept { Yes, No, Ask };

    // Reads the "screenshot" entry of the "screenshot" table. Any read failure means Ask. Only the
    // first value of the app's entry counts: "yes" permits and any other string denies. For
    // example, ["no"] gives No, while [] or a missing app gives Ask.
    Kept kept(const std::string& app_id) const {
        auto looked = store_call("Lookup", dbus::pack(std::string("screenshot"), std::string("screenshot")));
        if (!looked) {
            if (looked.error().name != not_found)
                log::warn(screenshot_target, "the permission store could not be read; asking about screenshots again",
                          {log::Field::plain("why", looked.error().text())});
            return Kept::Ask;
        }
        // Lookup answers a map from app id to values, plus a variant; only the map is used.
        auto read = looked->read<std::map<std::string, std::vector<std::string>>, dbus::Variant>();
        if (!read) {
            log::warn(screenshot_target, "the permission store could not be read; asking about screenshots again",
                      {log::Field::plain("why", read.error().text())});
            return Kept::Ask;
        }
        const auto& table = std::get<0>(*read);
        const auto entry = table.find(app_id);
        if (entry == table.end() || entry->second.empty()) return Kept::Ask;
        return entry->second.front() == "yes" ? Kept::Yes : Kept::No;
    }

    // Stores a one-value answer for app_id through SetPermission, with the create flag set to
    // true. A failure is only logged, so the user will be asked again.
    void keep(const std::string& app_id, const char* answer) const {
        auto stored = store_call("SetPermission", dbus::pack(std::string("screenshot"), true, std::string("screenshot"),
                                                             app_id, std::vector<std::string>{answer}));
        if (!stored)
            log::warn(screenshot_target, "the permission store did not keep a screenshot answer; it will be asked again",
                      {log::Field::plain("why", stored.error().text()), log::Field::text("app_id", app_id)});
    }

    // A stored answer decides without a dialog. Otherwise the user is asked: Access stores "yes"
    // and permits, Canceled stores "no", and any other answer refuses this once without storing
    // anything.
    bool permit(const Call& call) const {
        switch (kept(call.app_id)) {
            case Kept::Yes: return true;
            case Kept::No: return false;
            case Kept::Ask: break;
        }
        const auto answer = ask_user(bus, queue, call.handle, call.app_id, call.window,
                                     protocol::PortalKind::Access{{"Allow screenshots?",
                                                                   "It will see everything on your screens, without "
                                                                   "asking again.",
                                                                   "", "Allow", std::nullopt, false}});
        if (std::holds_alternative<A::Access>(answer)) {
            keep(call.app_id, "yes");
            return true;
        }
        if (std::holds_alternative<A::Canceled>(answer)) keep(call.app_id, "no");
        return false;
    }

    dbus::Body screenshot(const Call& call, const dbus::VariantMap& options) const {
        const bool interactive = screenshot::flag(options, "interactive");
        // The permission check runs only for non-interactive calls that do not carry
        // permission_store_checked.
        if (!interactive && !screenshot::flag(options, "permission_store_checked") && !permit(call))
            return response(refused);
        // The desk is shot before any dialog, so the dialog shows and picks from that frozen
        // frame.
        auto desk = this->desk();
        if (!desk) return response(refused);
        host::screenshot::Shot shot;
        if (!interactive) {
            shot = std::move(desk->shot);
        } else {
            const auto answer =
                ask_user(bus, queue, call.handle, call.app_id, call.window, protocol::PortalKind::Screenshot{screenshot::frozen(*desk)});
            // picked yields NotShot, a plain answer without a pick, or Picked.
            auto pick = screenshot::picked(answer, *shots, desk->shot);
            if (auto* failed = std::get_if<screenshot::NotShot>(&pick)) {
                log::warn(screenshot_target, "a window could not be shot for a screenshot", {log::Field::plain("why", failed->why)});
                return response(refused);
            }
            if (auto* other = std::get_if<A>(&pick)) return response(not_picked(*other));
            auto& chosen_shot = std::get<screenshot::Picked>(pick);
            // A failed copy is only logged; the shot is still saved.
            if (chosen_shot.copy) {
                if (auto copied = shots->copy(host::screenshot::encode(chosen_shot.shot)); !copied)
                    log::warn(screenshot_target, "a screenshot could not be copied; it is still saved",
                              {log::Field::plain("why", copied.error())});
            }
            shot = std::move(chosen_shot.shot);
        }
        auto saved = shots->save(shot);
        if (!saved) {
            log::warn(screenshot_target, "a screenshot could not be saved", {log::Field::plain("why", saved.error())});
            return response(refused);
        }
        // The saved path is made valid UTF-8 before it becomes a file URI.
        return response(chosen, {{"uri", dbus::Variant(uri::file_uri(utf8::sanitized(saved->string())))}});
    }

    // Shoots the desk, lets the user pick a point on the frozen image and answers the colour at
    // that point of the same shot. Every answer other than PickColor goes through not_picked.
    dbus::Body pick_color(const Call& call) const {
        auto desk = this->desk();
        if (!desk) return response(refused);
        const auto answer =
            ask_user(bus, queue, call.handle, call.app_id, call.window, protocol::PortalKind::PickColor{screenshot::frozen(*desk)});
        const auto* point = answered_as<A::PickColor>(answer);
        if (point == nullptr) {
            return response(not_picked(answer));
        }
        const auto colour = screenshot::colour_at(desk->shot, point->x, point->y);
        return response(chosen, {{"color", dbus::Variant::structure({dbus::Variant(colour.red), dbus::Variant(colour.green),
                                                                     dbus::Variant(colour.blue)})}});
    }
};

// Declares a method with the four usual in-arguments and (u, a{sv}) out; options only names the
// last argument. The handler passes the invocation to answer_from_a_worker, whose callback unpacks
// the arguments and replies with body's result.
template <class Body>
dbus::Method method(const char* name, const char* options, std::shared_ptr<const Screenshot> served, Body body) {
    return {name,
            {{"handle", "o"}, {"app_id", "s"}, {"parent_window", "s"}, {options, "a{sv}"}},
            {{"", "u"}, {"", "a{sv}"}},
            [served = std::move(served), body](dbus::Invocation invocation) {
                answer_from_a_worker(std::move(invocation), [served, body](dbus::Invocation call) {
                    auto [handle, app_id, window, options] =
                        *call.take<dbus::ObjectPath, std::string, std::string, dbus::VariantMap>();
                    call.reply(body(*served, Call{handle.value, std::move(app_id), std::move(window)}, options));
                });
            }};
}

}  // namespace

namespace screenshot {

// A missing key, or one that lookup cannot read as a boolean, counts as false.
bool flag(const dbus::VariantMap& options, const std::string& key) {
    return dbus::lookup<bool>(options, key).value_or(false);
}

// Pixels are four bytes each with no row padding, so the offset is (y × width + x) × 4. Bytes 2, 1
// and 0 are taken as red, green and blue and byte 3 as alpha. Dividing by alpha both
// un-premultiplies and scales to 0–1, capped at 1. For example, bytes (0, 64, 128, 128) give red
// 1, green 0.5 and blue 0. An alpha of 0 gives a default Colour.
Colour colour_at(const host::screenshot::Shot& shot, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * shot.width + x) * 4;
    const auto byte = [&](std::size_t i) { return static_cast<double>(static_cast<unsigned char>(shot.pixels[at + i])); };
    const double alpha = byte(3);
    if (alpha == 0) return {};
    const auto straight = [&](double c) { return std::min(1.0, c / alpha); };
    return {straight(byte(2)), straight(byte(1)), straight(byte(0))};
}

}  // namespace screenshot

dbus::Interface screenshot_interface(std::shared_ptr<Queue> queue, std::shared_ptr<const Shots> shots,
                                     std::weak_ptr<PortalBus> bus) {
    // Both methods share one Screenshot. PickColor ignores its options, and version is a constant
    // 2.
    const auto served = std::make_shared<const Screenshot>(Screenshot{std::move(queue), std::move(shots), std::move(bus)});
    dbus::Interface interface{screenshot_interface_name, {}, {}, {}, screenshot_introspection};
    interface.methods.push_back(method("Screenshot", "options", served,
                                       [](const Screenshot& s, const Call& call, const dbus::VariantMap& options) {
                                           return s.screenshot(call, options);
                                       }));
    interface.methods.push_back(method("PickColor", "_options", served,
                                       [](const Screenshot& s, const Call& call, const dbus::VariantMap&) {
                                           return s.pick_color(call);
                                       }));
    interface.properties.push_back({"version", "u", [] { return dbus::Variant(std::uint32_t{2}); }, {}});
    return interface;
}

}  // namespace velmora::compositor::portals

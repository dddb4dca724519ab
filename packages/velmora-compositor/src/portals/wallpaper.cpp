// The Wallpaper portal and its record.
#include "velmora/compositor/portals/wallpaper.hpp"

#include <chrono>
#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals {

namespace {

// The log target for every message this file writes, including those from `Pictures`.
constexpr const char* target = "velmora_compositor::portals::wallpaper";
constexpr const char* wallpaper_interface_name = "org.freedesktop.impl.portal.Wallpaper";

constexpr const char* wallpaper_introspection =
    " <interface name=\"org.freedesktop.impl.portal.Wallpaper\">\n"
    "  <!--\n"
    "   Set `uri`, after the shell's preview when asked. Response `2` for a\n"
    "   picture that is not a local file or a `set-on` other than the three.\n"
    "  -->\n"
    "  <method name=\"SetWallpaperURI\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"uri\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "  </method>\n"
    " </interface>\n";

// Any other name gives no target, and `set_wallpaper_uri` refuses the call.
std::optional<protocol::WallpaperTarget> target_named(const std::string& name) {
    if (name == "background") return protocol::WallpaperTarget::Background;
    if (name == "lockscreen") return protocol::WallpaperTarget::Lockscreen;
    if (name == "both") return protocol::WallpaperTarget::Both;
    return std::nullopt;
}

// Milliseconds since the epoch on the wall clock, used as the stamp passed to the record. `check`
// fails on a clock set before 1970, since the count would be negative.
std::uint64_t stamp_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    check(since.count() >= 0, "the clock is after 1970");
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The reply body: a single `u` response code.
dbus::Body said(std::uint32_t code) { return {dbus::Variant(code)}; }

void set_wallpaper_uri(const std::shared_ptr<Queue>& queue, const std::shared_ptr<Pictures>& pictures,
                       const std::weak_ptr<PortalBus>& bus, dbus::Invocation invocation) {
    auto [handle, app_id, window, uri, options] =
        *invocation.take<dbus::ObjectPath, std::string, std::string, std::string, dbus::VariantMap>();
    const bool preview = dbus::lookup<bool>(options, "show-preview").value_or(false);
    std::optional<protocol::WallpaperTarget> set_on = protocol::WallpaperTarget::Both;
    // Without `set-on`, the target is both. An unrecognised `set-on` clears the target, and then
    // `local_path` is not consulted at all.
    if (auto named = dbus::lookup<std::string>(options, "set-on")) set_on = target_named(*named);
    // A URI that is not a local file also leaves `path` empty. So "background" with a local file
    // URI proceeds, while any other URI refuses.
    const std::optional<std::string> path = set_on ? host::wallpaper::local_path(uri) : std::nullopt;
    if (!path) {
        log::debug(target, "a wallpaper this desktop cannot set; refused", {log::Field::text("uri", uri)});
        return invocation.reply(said(refused));
    }
    // The user is asked only when `show-preview` is true. Otherwise the picture is set without a
    // dialog.
    if (preview) {
        const auto answer = ask_user(bus, queue, handle.value, std::move(app_id), window,
                                     protocol::PortalKind::Wallpaper{{*path, *set_on}});
        if (!std::holds_alternative<protocol::PortalAnswer::Access>(answer))
            return invocation.reply(said(unanswered(answer)));
    }
    // A failure to keep the picture is logged and answered as refused, even when the user approved
    // the preview.
    if (auto kept = pictures->set(*set_on, *path, stamp_now()); !kept) {
        log::warn(target, "the wallpaper could not be kept",
                  {log::Field::plain("why", kept.error().message), log::Field::text("uri", uri)});
        return invocation.reply(said(refused));
    }
    invocation.reply(said(chosen));
}

}  // namespace

// If loading fails, the failure is logged and an empty record is used that still points at `dir`.
// Later sets therefore keep working there.
std::shared_ptr<Pictures> Pictures::load(std::filesystem::path dir) {
    auto loaded = host::Wallpapers::load(dir);
    if (loaded) return std::make_shared<Pictures>(std::move(loaded).value());
    log::warn(target, "the wallpaper set through the portal is forgotten",
              {log::Field::plain("why", loaded.error().message), log::Field::text("dir", dir.string())});
    return std::make_shared<Pictures>(host::Wallpapers{std::move(dir), std::nullopt, std::nullopt});
}

// A record that can never be kept: every `set` fails with NotFound, carrying `why`.
std::shared_ptr<Pictures> Pictures::unkept(std::string why) {
    auto pictures = std::make_shared<Pictures>(host::Wallpapers{});
    pictures->unkept_ = std::move(why);
    return pictures;
}

// Only one listener may be installed; a second call fails the `check`. The listener hears the
// current pictures at once, under the lock, and after that from `set`.
void Pictures::show_through(Listener listener) {
    std::lock_guard hold(lock_);
    check(!listener_, "the wallpaper has one listener");
    listener_ = std::move(listener);
    listener_({record_.background, record_.lockscreen});
}

Result<Unit, host::IoError> Pictures::set(protocol::WallpaperTarget set_on, const std::filesystem::path& picture,
                                          std::uint64_t stamp) {
    std::lock_guard hold(lock_);
    if (unkept_) return fail(host::IoError{ErrorKind::NotFound, *unkept_});
    const protocol::PortalWallpaper before{record_.background, record_.lockscreen};
    // The record may have changed even when this returns an error.
    auto kept = record_.set(set_on, picture, stamp);
    // A copy that could not be removed fails the call after the record moved on: the shell
    // still hears what the record names now.
    const protocol::PortalWallpaper after{record_.background, record_.lockscreen};
    // The listener hears the new pictures after any success. After a failure, it hears them only
    // when the record moved on.
    if (listener_ && (kept || after != before)) listener_(after);
    return kept;
}

dbus::Interface wallpaper_interface(std::shared_ptr<Queue> queue, std::shared_ptr<Pictures> pictures,
                                    std::weak_ptr<PortalBus> bus) {
    dbus::Interface interface{wallpaper_interface_name, {}, {}, {}, wallpaper_introspection};
    interface.methods.push_back(
        {"SetWallpaperURI",
         {{"handle", "o"}, {"app_id", "s"}, {"parent_window", "s"}, {"uri", "s"}, {"options", "a{sv}"}},
         {{"", "u"}},
         [queue = std::move(queue), pictures = std::move(pictures), bus = std::move(bus)](dbus::Invocation invocation) {
             // Like the USB handler, the invocation is handed to `answer_from_a_worker` along with
             // copies of the queue, the record and the bus.
             answer_from_a_worker(std::move(invocation), [queue, pictures, bus](dbus::Invocation call) {
                 set_wallpaper_uri(queue, pictures, bus, std::move(call));
             });
         }});
    return interface;
}

}  // namespace velmora::compositor::portals

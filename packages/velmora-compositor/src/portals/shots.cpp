// Shots asked of the event loop, the frozen desk, picking and saving.
#include "velmora/compositor/portals/shots.hpp"

#include <ctime>
#include <memory>
#include <utility>

#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/host/codecs/base64.hpp"
#include "velmora/host/file_bytes.hpp"
#include "velmora/text.hpp"

namespace velmora::compositor::portals::screenshot {

namespace {

// Error text used when the reply side closes without a value.
constexpr const char* dropped = "the compositor dropped the shot";
// Error text for every shot when no casting is given.
constexpr const char* no_engine = "no engine is connected to capture the desktop";

template <class T>
Result<T, std::string> awaited(Reply<Result<T, std::string>> reply) {
    // wait blocks until the replier sends a value or is destroyed without sending; the empty case
    // becomes the dropped message.
    auto value = reply.wait();
    if (!value) return fail(std::string(dropped));
    return std::move(*value);
}

// The reply callback owns the filling side; a callback dropped unanswered closes it empty.
template <class T>
std::function<void(Result<T, std::string>)> filling(Replier<Result<T, std::string>> replier) {
    // The move-only Replier sits behind a shared_ptr so that the copyable std::function can hold
    // it; send consumes it by move, so only the first call delivers a value.
    auto shared = std::make_shared<Replier<Result<T, std::string>>>(std::move(replier));
    return [shared](Result<T, std::string> value) { std::move(*shared).send(std::move(value)); };
}

// The Request template parameter picks which window request is sent. Each call blocks its caller
// until casting answers or drops the reply.
template <class Request>
std::function<WindowShot(std::string)> shooting_one(casting::Casting casting) {
    return [casting = std::move(casting)](std::string window) -> WindowShot {
        auto [replier, reply] = reply_slot<WindowShot>();
        casting.send(casting::Request{Request{std::move(window), filling(std::move(replier))}});
        return awaited(std::move(reply));
    };
}

// Absolute, or none: a relative folder would land in the compositor's working folder.
std::optional<std::string> absolute(std::optional<std::string> value) {
    // Only a leading '/' counts as absolute; an empty or unset value gives none.
    if (value && value->starts_with('/')) return value;
    return std::nullopt;
}

}  // namespace

std::function<DeskShot()> shooting(casting::Casting casting) {
    // Each desk shot carries a fresh id from next_id and blocks until casting answers.
    return [casting = std::move(casting)]() -> DeskShot {
        auto [replier, reply] = reply_slot<DeskShot>();
        casting.send(casting::Request{casting::Request::ShootDesk{casting.next_id(), filling(std::move(replier))}});
        return awaited(std::move(reply));
    };
}

std::function<WindowShot(std::string)> shooting_windows(casting::Casting casting) {
    return shooting_one<casting::Request::ShootWindow>(std::move(casting));
}

std::function<WindowShot(std::string)> shooting_browser_windows(casting::Casting casting) {
    return shooting_one<casting::Request::ShootBrowserWindow>(std::move(casting));
}

std::filesystem::path in_pictures(const ReadEnvironment& read) {
    // With HOME unset or relative, "/" stands in, so XDG_CONFIG_HOME unset gives
    // "/.config/user-dirs.dirs".
    const std::filesystem::path home = absolute(read("HOME")).value_or("/");
    const auto config = absolute(read("XDG_CONFIG_HOME"));
    const std::filesystem::path config_home = config ? std::filesystem::path(*config) : home / ".config";
    const auto text = host::read_file(config_home / "user-dirs.dirs");
    std::optional<std::string_view> user_dirs;
    // An unreadable user-dirs file is passed on as none rather than as an error.
    if (text) user_dirs = text.value();
    auto folder = host::screenshot::screenshots_dir(user_dirs, home);
    // A relative folder from user-dirs is discarded, and the folder is worked out again as if the
    // file were absent.
    if (folder.is_relative()) return host::screenshot::screenshots_dir(std::nullopt, home);
    return folder;
}

std::string stem_at(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1. The fixed format is far
    // shorter than the 64-byte buffer.
    std::snprintf(text, sizeof text, "Screenshot from %04d-%02d-%02d %02d-%02d-%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::function<Result<std::filesystem::path, std::string>(const host::screenshot::Shot&)> saving_into(
    std::function<std::filesystem::path()> folder) {
    // folder is called on every save, so the environment and user-dirs are read again at each
    // save, and the stem comes from the current time.
    return [folder = std::move(folder)](const host::screenshot::Shot& shot) -> Result<std::filesystem::path, std::string> {
        const std::string stem = stem_at(std::time(nullptr));
        auto saved = host::screenshot::save(folder(), stem, host::screenshot::encode(shot));
        if (!saved) return fail(saved.error().text());
        return std::move(saved).value();
    };
}

Shots shots_of(std::optional<casting::Casting> casting,
               std::shared_ptr<OnceSlot<portal_clipboard::ClipboardHook>> clipboard, ReadEnvironment read) {
    Shots shots;
    // Without casting, all three shooters fail with no_engine, and the browser shooter shares the
    // window lambda; save and copy are set up either way.
    if (casting) {
        shots.shoot_desk = shooting(*casting);
        shots.shoot_window = shooting_windows(*casting);
        shots.shoot_browser_window = shooting_browser_windows(*casting);
    } else {
        shots.shoot_desk = []() -> DeskShot { return fail(std::string(no_engine)); };
        shots.shoot_window = [](std::string) -> WindowShot { return fail(std::string(no_engine)); };
        shots.shoot_browser_window = shots.shoot_window;
    }
    shots.save = saving_into([read = std::move(read)] { return in_pictures(read); });
    shots.copy = [clipboard = std::move(clipboard)](std::string png) -> Result<Unit, std::string> {
        // A null clipboard slot fails the copy instead of dereferencing it.
        if (!clipboard) return fail(std::string("the desktop has no clipboard yet"));
        // The clipboard gets a single image/png offer holding the encoded bytes.
        auto contents = host::clipboard::Contents::of(std::nullopt, std::pair(std::string("image/png"), std::move(png)));
        auto selected = select_through(*clipboard, portal_clipboard::Hold{std::move(contents)});
        if (!selected) return fail(selected.error().message);
        return Unit{};
    };
    return shots;
}

protocol::FrozenDesk frozen(const casting::shots::Desk& desk) {
    // The dialog gets the desk as a base64 PNG data URL, together with its pixel size, monitors,
    // windows and desk area.
    return protocol::FrozenDesk{
        .frame = "data:image/png;base64," + host::base64::encoded(host::screenshot::encode(desk.shot)),
        .width = desk.shot.width,
        .height = desk.shot.height,
        .monitors = desk.monitors,
        .windows = desk.windows,
        .desk = protocol::DeskRect{{desk.area.x, desk.area.y}, {desk.area.width, desk.area.height}},
    };
}

// An area answer crops the frozen desk image, so it shows what the dialog showed. Window answers
// shoot that window afresh, and a failed shot becomes NotShot. Any other answer comes back
// unchanged for the caller to interpret.
Pick picked(const protocol::PortalAnswer& answer, const Shots& shots, const host::screenshot::Shot& desk) {
    using A = protocol::PortalAnswer;
    const auto window_shot = [](WindowShot shot, bool copy) -> Pick {
        if (!shot) return NotShot{std::move(shot).error()};
        return Picked{std::move(shot).value(), copy};
    };
    if (const auto* area = std::get_if<A::Screenshot>(&answer)) {
        const auto& r = area->area;
        return Picked{host::screenshot::crop(desk, {r.x, r.y, r.width, r.height}), area->copy};
    }
    if (const auto* window = std::get_if<A::ScreenshotWindow>(&answer))
        return window_shot(shots.shoot_window(window->id), window->copy);
    if (const auto* browser = std::get_if<A::ScreenshotBrowserWindow>(&answer))
        return window_shot(shots.shoot_browser_window(browser->id), browser->copy);
    return answer;
}

}  // namespace velmora::compositor::portals::screenshot

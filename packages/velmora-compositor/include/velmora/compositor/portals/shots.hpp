#pragma once
// The screenshot machinery the Screenshot portal and the shell's own screenshot share: shots
// asked of the event loop, the frozen desk the shell's dialogs show, the shot the user picked
// there, and saving under "Screenshot from <date> <time>" in the screenshots folder.
//
// Every callable blocks until its answer: run them on a worker, never on a connection's or
// the loop's thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/loop/once_slot.hpp"
#include "velmora/compositor/selections/clipboard_bridge.hpp"
#include "velmora/host/codecs/screenshot.hpp"
#include "velmora/protocol/portal_answer.hpp"
#include "velmora/protocol/portal_request.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::portals {

// An environment variable's value, none when unset.
using ReadEnvironment = std::function<std::optional<std::string>(const std::string&)>;

using DeskShot = Result<casting::shots::Desk, std::string>;
using WindowShot = Result<host::screenshot::Shot, std::string>;

// Copies share the callables.
struct Shots {
    std::function<DeskShot()> shoot_desk;
    std::function<WindowShot(std::string window)> shoot_window;
    std::function<WindowShot(std::string window)> shoot_browser_window;
    // The path written, or the system's description of what failed.
    std::function<Result<std::filesystem::path, std::string>(const host::screenshot::Shot&)> save;
    // PNG bytes as the desktop's clipboard.
    std::function<Result<Unit, std::string>(std::string png)> copy;
};

namespace screenshot {

// Each call sends one request into the loop and waits for its answer.
std::function<DeskShot()> shooting(casting::Casting casting);
std::function<WindowShot(std::string)> shooting_windows(casting::Casting casting);
std::function<WindowShot(std::string)> shooting_browser_windows(casting::Casting casting);

// Where screenshots go now: the pictures folder of user-dirs.dirs, else HOME's Pictures, with
// Screenshots. An empty or relative XDG_CONFIG_HOME counts as unset, and a relative pictures
// folder as none, so nothing lands in the compositor's working folder.
std::filesystem::path in_pictures(const ReadEnvironment& read);
// "Screenshot from 2025-03-07 09-05-01" for that local time.
std::string stem_at(std::time_t when);
std::function<Result<std::filesystem::path, std::string>(const host::screenshot::Shot&)> saving_into(
    std::function<std::filesystem::path()> folder);

// The callables of one desktop. Without a casting handle every shot fails as with no engine.
Shots shots_of(std::optional<casting::Casting> casting,
               std::shared_ptr<OnceSlot<portal_clipboard::ClipboardHook>> clipboard, ReadEnvironment read);

protocol::FrozenDesk frozen(const casting::shots::Desk& desk);

struct Picked {
    host::screenshot::Shot shot;
    bool copy = false;
};
struct NotShot {
    std::string why;
};
// The shot an answer picks; the answer itself when it picks nothing.
using Pick = std::variant<Picked, NotShot, protocol::PortalAnswer>;
Pick picked(const protocol::PortalAnswer& answer, const Shots& shots, const host::screenshot::Shot& desk);

}  // namespace screenshot
}  // namespace velmora::compositor::portals

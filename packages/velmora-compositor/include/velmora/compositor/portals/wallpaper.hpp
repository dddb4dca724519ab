#pragma once
// The Wallpaper portal and the record behind it: a picture an application sets is copied
// into the record's folder and named in its wallpaper.json, so that it outlasts the run, and
// every change reaches the shell through one listener.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/dbus/interface.hpp"
#include "velmora/host/desktop_files/wallpaper.hpp"
#include "velmora/protocol/desktop_state.hpp"

namespace velmora::compositor::portals {

class PortalBus;
class Queue;

// One per run, shared by the hub and the portal. Lock order: this record's lock before the
// desktop model's, which the listener takes.
class Pictures {
public:
    using Listener = std::function<void(protocol::PortalWallpaper)>;

    explicit Pictures(host::Wallpapers record) : record_(std::move(record)) {}
    // The record kept in `dir`; one that cannot be read is forgotten, with a warning.
    static std::shared_ptr<Pictures> load(std::filesystem::path dir);
    // An empty record with nowhere to keep a picture: every set fails with `why`.
    static std::shared_ptr<Pictures> unkept(std::string why);

    // Called at once with the record as it stands, then after every change, under the lock.
    // Once: a second breaks "the wallpaper has one listener".
    void show_through(Listener listener);
    // Records a copy of `picture` for `target`; on failure the record stays as it was and
    // the listener is not called.
    Result<Unit, host::IoError> set(protocol::WallpaperTarget target, const std::filesystem::path& picture,
                                    std::uint64_t stamp);

private:
    std::mutex lock_;
    host::Wallpapers record_;
    std::optional<std::string> unkept_;  // why nothing can be kept
    Listener listener_;
};

dbus::Interface wallpaper_interface(std::shared_ptr<Queue> queue, std::shared_ptr<Pictures> pictures,
                                    std::weak_ptr<PortalBus> bus);

}  // namespace velmora::compositor::portals

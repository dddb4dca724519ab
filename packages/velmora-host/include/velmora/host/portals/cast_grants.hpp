#pragma once
// Screen-cast grants kept under restore tokens: what an application was allowed to cast, in a
// form that outlives window ids and monitor layouts. Two stores: one for the life of the
// compositor, one saved whole to screen-cast-grants.v2.json. Plain data: whoever shares it locks.
//
// The compositor's castable sources map onto `Castable` in one place; everything here works on
// that record, so this library needs nothing of the compositor.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/result.hpp"
#include "velmora/variant_record.hpp"

namespace velmora::host::cast_grants {

// A rectangle in desk coordinates.
struct Area {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const Area&) const = default;
};

// A monitor as placed on the desk.
struct Placed {
    std::string name;
    Area area;
    bool operator==(const Placed&) const = default;
};

// Source-type bits of a screen-cast selection.
inline constexpr std::uint32_t monitor_bit = 1;
inline constexpr std::uint32_t window_bit = 2;
inline constexpr std::uint32_t virtual_bit = 4;

// Something that can be cast, or is being cast: a window, a browser window, a monitor or a
// region of the desk, with the title, app id and bounds the compositor lists it with.
struct Castable {
    struct Window {
        std::string id;
        bool operator==(const Window&) const = default;
    };
    struct BrowserWindow {
        std::string id;
        bool operator==(const BrowserWindow&) const = default;
    };
    struct Monitor {
        std::string name;
        bool operator==(const Monitor&) const = default;
    };
    struct Region {
        Area area;
        bool operator==(const Region&) const = default;
    };
    std::string title;
    std::string app_id;
    std::variant<Window, BrowserWindow, Monitor, Region> source;
    std::optional<Area> bounds;
    bool operator==(const Castable&) const = default;
};

namespace shared {

struct Window {
    std::string app_id;
    std::string title;
    bool operator==(const Window&) const = default;
};

struct Monitor {
    std::string name;
    bool operator==(const Monitor&) const = default;
};

struct BrowserWindow {
    std::string id;
    std::string title;
    bool operator==(const BrowserWindow&) const = default;
};

// Kept relative to its monitor, so that it follows the monitor when the layout changes.
struct Region {
    std::string monitor;
    std::pair<std::int32_t, std::int32_t> offset{};
    std::pair<std::int32_t, std::int32_t> size{};
    bool operator==(const Region&) const = default;
};

}  // namespace shared

// One granted source as stored.
struct Shared : std::variant<shared::Window, shared::Monitor, shared::BrowserWindow, shared::Region> {
    using variant::variant;
    VELMORA_VARIANT_MEMBERS(Shared);
    using Window = shared::Window;
    using Monitor = shared::Monitor;
    using BrowserWindow = shared::BrowserWindow;
    using Region = shared::Region;
    bool operator==(const Shared&) const;

    // The region on the monitor it overlaps most (of equal overlaps the later monitor), or
    // nothing when it lies on none.
    static std::optional<Shared> region(const Area& area, const std::vector<Placed>& monitors);
};

using List = std::vector<Shared>;
// Restore token to the sources granted under it, in grant order.
using Kept = std::map<std::string, List>;

// Something open now that a kept entry may match: a window or a placed monitor.
namespace open {
struct Window {
    std::string id;
    std::string app_id;
    std::string title;
    bool operator==(const Window&) const = default;
};
}  // namespace open
using Open = std::variant<open::Window, Placed>;

// A kept entry matched to the present.
namespace restored {
struct Window {
    std::string id;
    bool operator==(const Window&) const = default;
};
struct Monitor {
    std::string name;
    bool operator==(const Monitor&) const = default;
};
struct BrowserWindow {
    std::string id;
    std::string title;
    bool operator==(const BrowserWindow&) const = default;
};
struct Region {
    Area area;
    bool operator==(const Region&) const = default;
};
}  // namespace restored
using Restored = std::variant<restored::Window, restored::Monitor, restored::BrowserWindow, restored::Region>;

// One entry per kept one, in order, or nothing when any cannot be matched. Two window entries
// of one application never take the same window.
std::optional<std::vector<Restored>> matched(const List& kept, const std::vector<Open>& open);

// The monitors among the castable sources, with their bounds.
std::vector<Placed> placed(const std::vector<Castable>& current);

// What a kept grant may match: the windows among the current sources when the types ask for
// windows, then every placed monitor.
std::vector<Open> open_now(const std::vector<Castable>& current, std::uint32_t types);

// Each restored entry as a source to cast: windows and monitors from the current sources,
// browser windows only when the types ask for windows, regions only when they ask for virtual
// sources. Nothing when any cannot be restored.
std::optional<std::vector<Castable>> castable(const std::vector<Restored>& restored,
                                              const std::vector<Castable>& current, std::uint32_t types);

// The cast sources as entries to keep, or nothing when one cannot be kept: a region on no
// monitor, or a browser window (whose id dies with the engine) under persist mode 2.
std::optional<List> to_keep(const std::vector<Castable>& cast, const std::vector<Placed>& monitors,
                            std::uint8_t persist_mode);

// What remembering a grant gave: the token to answer with, or why saving failed.
struct Remembered {
    std::optional<std::string> token;
    std::optional<std::string> not_saved;  // the save's failure; then there is no token
    bool operator==(const Remembered&) const = default;
};

class Grants {
public:
    // No file: nothing is ever saved.
    Grants() = default;

    // The saved grants read from the file; a missing file is an empty store, an unreadable
    // one an error.
    static Result<Grants, std::string> load(const std::filesystem::path& path);

    // Writes the saved store whole, compact, through `<name>.tmp` and a rename. Does nothing
    // without a file.
    Result<Unit, std::string> save() const;

    // The in-memory store first, then the saved one; nothing is removed.
    std::optional<List> recall(const std::string& token) const;

    // Keeps the entries under the application's token or, without one and persist mode 1 or 2,
    // under a token from `issue`; persist mode 0 forgets the application's token. Saves when
    // the saved store changed.
    Remembered remember(const std::optional<std::string>& token, List entries, std::uint8_t persist_mode,
                        const std::function<std::string()>& issue);

    const std::optional<std::filesystem::path>& file() const { return file_; }
    Kept& in_memory() { return in_memory_; }
    const Kept& in_memory() const { return in_memory_; }
    Kept& saved() { return saved_; }
    const Kept& saved() const { return saved_; }

private:
    std::optional<std::filesystem::path> file_;
    Kept in_memory_;
    Kept saved_;
};

}  // namespace velmora::host::cast_grants

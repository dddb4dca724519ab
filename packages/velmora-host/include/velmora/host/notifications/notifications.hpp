#pragma once
// The notifications the shell shows, from applications and from the Notification portal:
// their ids, replacement, eviction past 100, the hints the desktop uses, the actions, one
// icon from whichever source yields one, and what an action or a dismissal does. No lock:
// the shared notification state holds it behind one.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/host/tray/tray_icons.hpp"
#include "velmora/protocol/desktop_state.hpp"

namespace velmora::host::notifications {

inline constexpr std::size_t most_held = 100;
inline constexpr std::size_t image_limit = 262144;

// What a person reads in a bubble; longer texts are cut (utf8::cut) as they are stored, so
// that the list every change sends stays bounded: a notification writes at most 28 KiB of
// JSON besides its icon (texts at six bytes a byte escaped), the icon at most 342 KiB.
inline constexpr std::size_t app_name_limit = 128;
inline constexpr std::size_t summary_limit = 256;
inline constexpr std::size_t body_limit = 2048;
inline constexpr std::size_t label_limit = 128;
// Keys are handed back to the caller, so they are refused past this, never cut.
inline constexpr std::size_t key_limit = 64;
inline constexpr std::size_t most_actions = 16;

// Raw pixels of the image-data hint: rows top to bottom, `rowstride` bytes apart, `channels`
// bytes a pixel in the order red, green, blue (alpha).
struct ImageData {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rowstride = 0;
    bool has_alpha = false;
    std::int32_t bits_per_sample = 0;
    std::int32_t channels = 0;
    std::vector<std::uint8_t> data;  // as the bus brought it, moved, never copied
};

struct Hints {
    std::optional<ImageData> image;
    std::optional<std::string> image_path;
    std::optional<std::string> origin_name;
    std::optional<std::string> desktop_entry;
    std::optional<std::uint8_t> urgency;
    bool resident = false;
};

// A portal's icon: theme names tried in order, or the bytes of an image file.
struct Themed {
    std::vector<std::string> names;
};
struct Bytes {
    std::string bytes;
};
using Icon = std::variant<Themed, Bytes>;

struct Notify {
    std::optional<Icon> icon;
    std::string app_name;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label, ...
    Hints hints;
    std::optional<std::string> sender;
    std::uint32_t replaces_id = 0;
    std::int32_t expire_timeout = -1;
};

// Whom to signal, or start again, when an action is invoked.
struct Application {
    std::string sender;
    std::string desktop_entry;
    bool operator==(const Application&) const = default;
};

struct Entry {
    protocol::Notification notification;
    std::optional<Application> application;
    // The bus client that sent it; none for the portal's.
    std::optional<std::string> sender;
    bool resident = false;
    // The admission it came in by, which its icon, made later, must name.
    std::uint64_t number = 0;
    // Its icon is not given yet. Meanwhile one admitted with icon sources shows the icon of
    // the notification it replaced.
    bool icon_due = false;
};

struct Notified {
    std::uint32_t id = 0;
    std::optional<std::uint32_t> evicted;
};

// Where a notification's icon may come from, in the order they are tried.
struct IconSources {
    std::optional<ImageData> image;
    std::optional<std::string> image_path;
    std::optional<Icon> icon;
    std::string app_icon;
};

// A notification stored without its icon: `sources` are what the icon is to be made of (none
// when the request named none), `number` tells this admission from a later one of the same id.
struct Admitted {
    Notified notified;
    std::uint64_t number = 0;
    std::optional<IconSources> sources;
};

enum class Invocation { Kept, Removed, Missed };

class Notifications {
public:
    explicit Notifications(tray::TrayIcons icons);

    // `time`: milliseconds since the Unix epoch, read by the caller.
    Notified notify(Notify request, std::uint64_t time);
    // `notify` without the icon, which reads files and encodes images: the caller makes it
    // from `sources` with `icon_of`, outside its lock, and hands it to `give_icon`.
    Admitted admit(Notify request, std::uint64_t time);
    // Whether the notification admitted as `number` is still held, its icon not yet given.
    bool awaits_icon(std::uint32_t id, std::uint64_t number) const;
    // Gives that notification its own icon (none: it shows none, not its predecessor's); true
    // when that changed what it shows. False, and nothing changed, when it is not held any
    // more, was replaced meanwhile or had its icon given already.
    bool give_icon(std::uint32_t id, std::uint64_t number, std::optional<std::string> icon);
    // The held ones among `ids`, in their order; all of them are removed.
    std::vector<std::uint32_t> dismiss(const std::vector<std::uint32_t>& ids);
    bool close(std::uint32_t id);
    Invocation invoke(std::uint32_t id, const std::string& action);

    const std::vector<Entry>& entries() const { return entries_; }
    const Entry* find(std::uint32_t id) const;
    std::vector<protocol::Notification> list() const;
    tray::TrayIcons& icons() { return icons_; }

    // For tests of the id counter's wrap.
    void set_next_id(std::uint32_t next) { next_id_ = next; }

private:
    std::uint32_t fresh_id();

    std::vector<Entry> entries_;
    tray::TrayIcons icons_;
    std::uint32_t next_id_ = 1;
    std::uint64_t admissions_ = 0;
};

// The icon of the first source that yields one, looking names up through `icons`.
std::optional<std::string> icon_of(const IconSources& sources, tray::TrayIcons& icons);

// "image/png", "image/jpeg", "image/gif", "image/webp" or "image/svg+xml" from the first bytes.
std::optional<std::string> sniffed(std::string_view bytes);

// Whether the image's numbers hold together and describe the data it has.
bool usable(const ImageData& image);
// A usable image as a PNG data URL, its longer side at most 128.
std::string pixels(const ImageData& image);

}  // namespace velmora::host::notifications

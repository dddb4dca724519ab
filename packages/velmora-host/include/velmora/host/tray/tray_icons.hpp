#pragma once
// Icons as data URLs, the only form a shell page can show: icon names looked up in an item's
// own folder, the icon theme and the pixmaps folders; icon files read up to a cap; raw pixels
// written as PNG.
#include <array>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::host {

// "data:" + type + ";base64," + the padded base64 of the bytes.
std::string data_url(std::string_view mime_type, std::string_view bytes);

// Images larger than this on a side are scaled down to it before they are written, so that
// one icon cannot bloat every message that carries the list.
inline constexpr std::int64_t largest_side = 128;

// The size an image of width × height is written at: the longer side at most `largest_side`,
// the proportions kept, no side below 1.
std::pair<std::int64_t, std::int64_t> fitted(std::int64_t width, std::int64_t height);

// A width × height image (both above 0) sampled, nearest pixel, at its fitted size and written
// as a PNG data URL; `at(column, row)` gives a source pixel as alpha, red, green, blue.
std::string png_url(std::int64_t width, std::int64_t height,
                    const std::function<std::array<char, 4>(std::int64_t, std::int64_t)>& at);

}  // namespace velmora::host

namespace velmora::host::tray {

inline constexpr std::size_t icon_file_limit = 131072;

// One image as a status-notifier item sends it: rows from the top, each pixel alpha, red,
// green, blue.
struct Pixmap {
    std::string bytes;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const Pixmap&) const = default;
};

// The data URL of a .png or .svg file of at most `icon_file_limit` bytes; the contents are
// not examined.
std::optional<std::string> read(const std::filesystem::path& path);

// The narrowest usable pixmap at least 32 wide, else the widest, as a PNG data URL.
std::optional<std::string> pixmap(const std::vector<Pixmap>& pixmaps);

// Icon names to data URLs through the icon theme, remembering the last 32 answers.
class TrayIcons {
public:
    TrayIcons(std::vector<std::filesystem::path> dirs, std::optional<std::string> theme);

    // `theme_path` is an item's own icon folder, or empty.
    std::optional<std::string> icon(const std::string& name, const std::string& theme_path);
    // Another theme from now on; the remembered answers go.
    void retheme(std::optional<std::string> theme);

private:
    struct Cached {
        std::string name;
        std::string theme_path;
        std::optional<std::string> answer;
    };
    std::optional<std::string> look_for(const std::string& name, const std::string& theme_path) const;

    std::vector<std::filesystem::path> dirs_;
    std::optional<std::string> theme_;
    std::vector<Cached> cache_;  // oldest first
};

}  // namespace velmora::host::tray

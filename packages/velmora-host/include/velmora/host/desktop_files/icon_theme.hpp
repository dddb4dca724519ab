#pragma once
// Icon themes after the freedesktop Icon Theme Specification: a theme's index.theme, its
// parents, and the directories to look in for an icon of a wanted size, best first. Nothing
// is cached; an unreadable file only shortens a result.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::host::icon_theme {

enum class DirectoryType { Fixed, Scalable, Threshold };

struct ThemeDirectory {
    std::string name;                    // relative to the theme, e.g. 48x48/apps
    std::optional<std::string> context;  // normalised: apps, mimetypes, intl, or lower case
    std::int64_t size = 0;
    std::int64_t scale = 1;
    std::int64_t min_size = 0;
    std::int64_t max_size = 0;
    std::int64_t threshold = 2;
    DirectoryType kind = DirectoryType::Threshold;
    bool operator==(const ThemeDirectory&) const = default;
};

struct IndexTheme {
    std::vector<std::string> inherits;
    std::vector<ThemeDirectory> dirs;
    bool operator==(const IndexTheme&) const = default;
};

using Bases = std::vector<std::filesystem::path>;
using Chain = std::vector<std::pair<std::string, std::vector<ThemeDirectory>>>;

// The theme and its parents, depth first, each theme once across the calls sharing `visited`.
Chain visit(const Bases& bases, const std::string& theme, std::vector<std::string>& visited);

// The existing directories of the chain to look in for an icon of that size and scale.
std::vector<std::filesystem::path> directories(Chain chain, const std::vector<std::string>& contexts,
                                               std::int64_t size, std::int64_t scale, const Bases& bases);

// An index is read up to this; a theme's own folder may be an application's choice. The
// largest installed index (hicolor's) is about 55 KiB.
inline constexpr std::size_t index_limit = 1 << 20;

// The first readable base/theme/index.theme of at most `index_limit` bytes; hicolor without
// one is laid out from the disk.
std::optional<IndexTheme> index(const Bases& bases, const std::string& theme);
IndexTheme parse(std::string_view text);
std::vector<std::string> list(std::string_view value);

// How far the directory is from serving the size; saturates instead of overflowing.
std::int64_t distance(const ThemeDirectory& directory, std::int64_t size, std::int64_t scale);

}  // namespace velmora::host::icon_theme

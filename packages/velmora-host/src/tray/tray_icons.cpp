#include "velmora/host/tray/tray_icons.hpp"

#include <algorithm>

#include "velmora/host/codecs/base64.hpp"
#include "velmora/host/codecs/png.hpp"
#include "velmora/host/desktop_files/icon_theme.hpp"
#include "velmora/host/file_bytes.hpp"
#include "velmora/regular_file.hpp"

namespace velmora::host {

std::string data_url(std::string_view mime_type, std::string_view bytes) {
    return "data:" + std::string(mime_type) + ";base64," + base64::encoded(bytes);
}

std::pair<std::int64_t, std::int64_t> fitted(std::int64_t width, std::int64_t height) {
    const std::int64_t larger = std::max(width, height);
    if (larger <= largest_side) return {width, height};
    return {std::max<std::int64_t>(1, width * largest_side / larger),
            std::max<std::int64_t>(1, height * largest_side / larger)};
}

std::string png_url(std::int64_t width, std::int64_t height,
                    const std::function<std::array<char, 4>(std::int64_t, std::int64_t)>& at) {
    const auto [new_width, new_height] = fitted(width, height);
    std::string pixels;
    pixels.reserve(static_cast<std::size_t>(new_width * new_height * 4));
    for (std::int64_t y = 0; y < new_height; ++y) {
        const std::int64_t row = y * height / new_height;
        for (std::int64_t x = 0; x < new_width; ++x) {
            const std::array<char, 4> pixel = at(x * width / new_width, row);
            pixels.append(pixel.data(), pixel.size());
        }
    }
    return data_url("image/png", png::png(static_cast<std::uint32_t>(new_width),
                                          static_cast<std::uint32_t>(new_height), pixels));
}

}  // namespace velmora::host

namespace velmora::host::tray {

namespace {

constexpr std::size_t cache_size = 32;
// No file is named by more, so longer names are not looked up, nor kept in the cache.
constexpr std::size_t name_limit = 255;
constexpr std::size_t theme_path_limit = 4096;
const std::vector<std::string> contexts = {"status", "apps", "devices", "panel"};
constexpr std::int64_t wanted_size = 16;
constexpr std::int64_t wanted_scale = 2;

std::optional<std::string_view> mime_type_of(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (extension == "png") return "image/png";
    if (extension == "svg") return "image/svg+xml";
    return std::nullopt;
}

bool usable(const Pixmap& pixmap) {
    return pixmap.width > 0 && pixmap.height > 0 &&
           static_cast<std::uint64_t>(pixmap.bytes.size()) ==
               static_cast<std::uint64_t>(pixmap.width) * static_cast<std::uint64_t>(pixmap.height) * 4u;
}

}  // namespace

std::optional<std::string> read(const std::filesystem::path& path) {
    const auto type = mime_type_of(path);
    if (!type) return std::nullopt;
    auto bytes = read_regular_file(path.string(), icon_file_limit);
    if (!bytes) return std::nullopt;
    return data_url(*type, *bytes);
}

std::optional<std::string> pixmap(const std::vector<Pixmap>& pixmaps) {
    const Pixmap* narrowest_wide = nullptr;
    const Pixmap* widest = nullptr;
    for (const Pixmap& candidate : pixmaps) {
        if (!usable(candidate)) continue;
        if (candidate.width >= 32 && (narrowest_wide == nullptr || candidate.width < narrowest_wide->width))
            narrowest_wide = &candidate;
        if (widest == nullptr || candidate.width >= widest->width) widest = &candidate;
    }
    const Pixmap* chosen = narrowest_wide != nullptr ? narrowest_wide : widest;
    if (chosen == nullptr) return std::nullopt;
    const std::int64_t width = chosen->width;
    const std::string& bytes = chosen->bytes;
    if (std::max(chosen->width, chosen->height) <= largest_side) {
        return data_url("image/png", png::png(static_cast<std::uint32_t>(chosen->width),
                                              static_cast<std::uint32_t>(chosen->height), bytes));
    }
    return png_url(width, chosen->height, [&](std::int64_t column, std::int64_t row) {
        const std::size_t at = static_cast<std::size_t>((row * width + column) * 4);
        return std::array<char, 4>{bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
    });
}

TrayIcons::TrayIcons(std::vector<std::filesystem::path> dirs, std::optional<std::string> theme)
    : dirs_(std::move(dirs)), theme_(std::move(theme)) {}

std::optional<std::string> TrayIcons::icon(const std::string& name, const std::string& theme_path) {
    if (name.empty() || theme_path.size() > theme_path_limit) return std::nullopt;
    if (name.front() == '/') return read(name);
    if (name.size() > name_limit) return std::nullopt;
    const auto found = std::find_if(cache_.begin(), cache_.end(), [&](const Cached& entry) {
        return entry.name == name && entry.theme_path == theme_path;
    });
    if (found != cache_.end()) {
        Cached entry = std::move(*found);
        cache_.erase(found);
        cache_.push_back(std::move(entry));
        return cache_.back().answer;
    }
    std::optional<std::string> answer = look_for(name, theme_path);
    if (cache_.size() >= cache_size) cache_.erase(cache_.begin());
    cache_.push_back(Cached{name, theme_path, answer});
    return answer;
}

void TrayIcons::retheme(std::optional<std::string> theme) {
    theme_ = std::move(theme);
    cache_.clear();
}

std::optional<std::string> TrayIcons::look_for(const std::string& name, const std::string& theme_path) const {
    icon_theme::Bases bases;
    if (!theme_path.empty()) bases.emplace_back(theme_path);
    for (const auto& dir : dirs_) bases.push_back(dir / "icons");
    std::vector<std::string> visited;
    icon_theme::Chain chain = icon_theme::visit(bases, theme_.value_or("hicolor"), visited);
    icon_theme::Chain fallback = icon_theme::visit(bases, "hicolor", visited);
    chain.insert(chain.end(), std::make_move_iterator(fallback.begin()), std::make_move_iterator(fallback.end()));

    std::vector<std::filesystem::path> candidates;
    if (!theme_path.empty()) candidates.emplace_back(theme_path);
    for (auto& dir : icon_theme::directories(std::move(chain), contexts, wanted_size, wanted_scale, bases))
        candidates.push_back(std::move(dir));
    for (const auto& dir : dirs_) candidates.push_back(dir / "pixmaps");

    for (const auto& dir : candidates) {
        for (const char* extension : {".png", ".svg"}) {
            if (auto found = read(dir / (name + extension))) return found;
        }
    }
    return std::nullopt;
}

}  // namespace velmora::host::tray

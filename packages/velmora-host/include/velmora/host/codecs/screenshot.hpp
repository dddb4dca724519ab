#pragma once
// The image side of screenshots: a captured shot, cut, encoded as PNG and saved under a name
// that is still free.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::host::screenshot {

// Rows top to bottom, each pixel blue, green, red, alpha, the colour premultiplied.
struct Shot {
    std::string pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Shot&) const = default;
};

struct Area {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The area must lie inside the shot; callers check what the shell answers.
Shot crop(const Shot& shot, const Area& area);

// A PNG file of straight-alpha RGBA, fast deflate with each row's filter chosen by the encoder.
std::string encode(const Shot& shot);

// Where screenshots go: XDG_PICTURES_DIR of the user-dirs text (when the caller could read it)
// or the home's Pictures, joined with Screenshots.
std::filesystem::path screenshots_dir(const std::optional<std::string_view>& user_dirs,
                                      const std::filesystem::path& home);

// Writes the bytes to "<stem>.png", or "<stem> (n).png" with the first n from 2 whose name is
// free; an existing file is never overwritten. Gives the new file's path.
Result<std::filesystem::path, SysError> save(const std::filesystem::path& directory, std::string_view stem,
                                             std::string_view bytes);

}  // namespace velmora::host::screenshot

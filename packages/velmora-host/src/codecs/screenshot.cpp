/*
 * Prepares screenshot files. crop copies a rectangle out of a shot, and encode converts
 * premultiplied blue-green-red-alpha pixels to straight RGBA. libpng then writes those rows into a
 * string through the append callback. screenshots_dir picks the folder from user-dirs text, and
 * save stores the encoded bytes there under the first free numbered name. A failing libpng step
 * jumps back into write_png, which encode reports as a broken invariant named after that step.
 */
#include "velmora/host/codecs/screenshot.hpp"

#include <csetjmp>
#include <fcntl.h>
#include <png.h>

#include <algorithm>
#include <vector>

#include "velmora/host/file_bytes.hpp"
#include "velmora/host/text_lines.hpp"
#include "velmora/invariant.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/text.hpp"

namespace velmora::host::screenshot {

namespace {

// libpng reports its errors by a long jump; everything the jump could skip is plain data.
struct Encoding {
    // Updated before each libpng stage, so after a jump it still names the stage that failed; the
    // texts match the check messages in encode.
    std::string* out = nullptr;
    const char* step = "a PNG header writes to memory";
};

// libpng hands back the Encoding registered by png_set_write_fn, and each written piece is
// appended to its string.
void append(png_structp png, png_bytep data, png_size_t length) {
    auto* encoding = static_cast<Encoding*>(png_get_io_ptr(png));
    encoding->out->append(reinterpret_cast<const char*>(data), length);
}

void flushed(png_structp) {}

// A libpng error handler must not return, so it jumps to the setjmp point in write_png; warnings
// go to silent and are dropped.
[[noreturn]] void failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void silent(png_structp, png_const_charp) {}

// False when libpng gave up; `encoding.step` then names the step.
bool write_png(Encoding& encoding, std::uint32_t width, std::uint32_t height, png_bytepp rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failed, silent);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Reached a second time through the jump from failed; the structures are freed before failure
    // is reported.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &encoding, append, flushed);
    // Fastest compression level; libpng may then choose any filter for each row.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    encoding.step = "a shot is as many pixels as its size";
    png_write_image(png, rows);
    encoding.step = "a PNG finishes in memory";
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Shot crop(const Shot& shot, const Area& area) {
    // The sums are widened to 64 bits so x + width cannot wrap, and the pixel buffer must hold
    // every row at four bytes per pixel.
    check(std::uint64_t{area.x} + area.width <= shot.width && std::uint64_t{area.y} + area.height <= shot.height &&
              shot.pixels.size() >= std::size_t{shot.width} * shot.height * 4,
          "a cropped area lies inside the shot");
    Shot cut{{}, area.width, area.height};
    cut.pixels.reserve(std::size_t{area.width} * area.height * 4);
    for (std::size_t r = area.y; r < std::size_t{area.y} + area.height; ++r) {
        // Each output row is width × 4 bytes from source row r at column x; e.g. in a
        // 10-pixel-wide shot, x 2 and row 1 start at byte (1 × 10 + 2) × 4 = 48.
        cut.pixels.append(shot.pixels, (r * shot.width + area.x) * 4, std::size_t{area.width} * 4);
    }
    return cut;
}

std::string encode(const Shot& shot) {
    check(shot.width > 0 && shot.height > 0, "a PNG header writes to memory");
    const std::size_t row = std::size_t{shot.width} * 4;
    // Up to three bytes past the last whole pixel are tolerated, but whole pixels must fill the
    // size exactly.
    check(shot.pixels.size() / 4 * 4 == row * shot.height, "a shot is as many pixels as its size");

    std::vector<unsigned char> straight(row * shot.height);
    // Each source pixel is blue, green, red, alpha with premultiplied colour, and it is written as
    // straight red, green, blue, alpha.
    for (std::size_t at = 0; at < straight.size(); at += 4) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(shot.pixels[at + i])); };
        const unsigned alpha = byte(3);
        const auto colour = [&](unsigned c) -> unsigned char {
            if (alpha == 0) return 0;
            if (alpha == 255) return static_cast<unsigned char>(c);
            // Undoes premultiplication with rounding, clamped at 255; e.g. alpha 128 and colour 64
            // give (16320 + 64) / 128 = 128. Fully transparent pixels get zero colour.
            return static_cast<unsigned char>(std::min(255u, (c * 255 + alpha / 2) / alpha));
        };
        straight[at] = colour(byte(2));
        straight[at + 1] = colour(byte(1));
        straight[at + 2] = colour(byte(0));
        straight[at + 3] = static_cast<unsigned char>(alpha);
    }
    std::vector<png_bytep> rows(shot.height);
    // libpng reads the image through one pointer per row into the converted buffer, which outlives
    // the write.
    for (std::size_t y = 0; y < shot.height; ++y) rows[y] = straight.data() + y * row;

    std::string out;
    Encoding encoding{&out};
    if (!write_png(encoding, shot.width, shot.height, rows.data())) invariant_broken(encoding.step);
    return out;
}

std::filesystem::path screenshots_dir(const std::optional<std::string_view>& user_dirs,
                                      const std::filesystem::path& home) {
    std::optional<std::filesystem::path> pictures;
    for (std::string_view line : lines(user_dirs.value_or(""))) {
        line = text::trimmed(line);
        constexpr std::string_view key = "XDG_PICTURES_DIR=";
        if (!line.starts_with(key)) continue;
        // Only the first XDG_PICTURES_DIR line counts, and all surrounding double quotes are
        // stripped from its value.
        std::string_view value = line.substr(key.size());
        while (value.starts_with('"')) value.remove_prefix(1);
        while (value.ends_with('"')) value.remove_suffix(1);
        if (value.starts_with("$HOME")) {
            // Leading slashes are dropped because appending an absolute path to home would replace
            // home instead of extending it; e.g. "$HOME/Pics" becomes home/Pics.
            value.remove_prefix(5);
            while (value.starts_with('/')) value.remove_prefix(1);
            pictures = home / std::string(value);
        } else {
            pictures = std::filesystem::path(std::string(value));
        }
        break;
    }
    // Without such a line, or with no text at all, the folder is home/Pictures/Screenshots.
    return pictures.value_or(home / "Pictures") / "Screenshots";
}

Result<std::filesystem::path, SysError> save(const std::filesystem::path& directory, std::string_view stem,
                                             std::string_view bytes) {
    if (auto made = make_directories(directory); !made) return fail(made.error());
    // Tries stem.png, then stem (2).png, stem (3).png and so on.
    for (std::uint64_t n = 1;; ++n) {
        std::string name(stem);
        name += n == 1 ? std::string(".png") : " (" + std::to_string(n) + ").png";
        std::filesystem::path path = directory / name;
        // O_EXCL makes creation fail with EEXIST when the name exists, so an earlier shot is never
        // overwritten, even if another process takes the name between attempts. Any other open
        // error ends the search.
        OwnedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!file.valid()) {
            if (errno == EEXIST) continue;
            return fail(SysError::last());
        }
        if (auto written = write_all(file.get(), bytes); !written) return fail(written.error());
        return path;
    }
}

}  // namespace velmora::host::screenshot

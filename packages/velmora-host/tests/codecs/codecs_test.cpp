// Base64, the uncompressed PNG writer, the screenshot images (judged by libpng and pngcheck) and
// launcher icons.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "host_files.hpp"
#include "velmora/host/codecs/base64.hpp"
#include "velmora/host/codecs/launcher_icon.hpp"
#include "velmora/host/codecs/png.hpp"
#include "velmora/host/codecs/screenshot.hpp"
#include "velmora/invariant.hpp"

namespace {

using namespace velmora::host;
using velmora::host::testing::TempFolder;

// Straight RGBA pixels as libpng reads them back, or nothing when it refuses the file.
std::optional<std::string> decoded_rgba(const std::string& file, std::uint32_t& width, std::uint32_t& height) {
    // The simplified libpng API needs a zeroed png_image with its version set, and the begin call
    // reads only the header, so width and height are known before the buffer is sized.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
    // Asking for RGBA makes libpng convert whatever colour type the file uses, so callers always
    // compare four bytes per pixel in R, G, B, A order.
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE uses the format just set, so a 2 × 2 image needs 2 * 2 * 4 = 16 bytes.
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    // A row stride of 0 tells libpng to use the packed stride. A corrupt or short stream fails
    // here, after the header has already been accepted.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
    // The out-parameters are written only on success.
    width = image.width, height = image.height;
    return pixels;
}

TEST(Base64, EncodesAndDecodesStandardPaddedText) {
    // Three input bytes fill four characters exactly, two bytes leave one '=' of padding, one byte
    // leaves two, and empty input stays empty.
    EXPECT_EQ(base64::encoded("abc"), "YWJj");
    EXPECT_EQ(base64::encoded("ab"), "YWI=");
    EXPECT_EQ(base64::encoded("a"), "YQ==");
    EXPECT_EQ(base64::encoded(""), "");
    EXPECT_EQ(base64::decoded("YQ==").value(), "a");
    // The same holds for text with no padding character that ends in leftover bits: only the whole
    // bytes are read back, whatever the spare bits hold.
    EXPECT_EQ(base64::decoded("YR==").value(), "a");  // the dropped bits may be set
    EXPECT_EQ(base64::decoded("").value(), "");
    // Every byte value from 0 to 255 must round-trip, including NUL and bytes with the high bit
    // set.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(base64::decoded(base64::encoded(all)).value(), all);
}

TEST(Base64, RefusesEverythingButStandardPaddedText) {
    // Each text breaks one rule: padding is missing, padding sits in the middle, there is too much
    // padding or only padding, there is a space or a newline, the URL-safe alphabet is used,
    // something follows '=', or bytes fall outside ASCII.
    for (const char* text : {"YQ", "YQ==YQ==", "Y===", "====", "YW Jj", "YWJj\n", "-_-_", "YQ=a", "\xc3\xa9\xc3\xa9"}) {
        auto decoded = base64::decoded(text);
        ASSERT_FALSE(decoded) << text;
        // Every refusal carries the same message, and the test compares it exactly.
        EXPECT_EQ(decoded.error().message(), "not standard padded base64");
    }
}

TEST(PngWriter, WritesOnePixelAsStoredDeflateThatDecodersRead) {
    // The first input byte comes back last as alpha, so the writer takes pixels in A, R, G, B
    // order.
    const std::string file = png::png(1, 1, std::string("\xff\x11\x22\x33", 4));
    // This is the image data the one-pixel file should hold: a filter byte of 0 before the pixel's
    // R, G, B, A, five bytes in all.
    const std::string stream = png::zlib(std::string("\x00\x11\x22\x33\xff", 5));
    // After the two zlib header bytes comes one stored block: the header byte 1 marks it final,
    // then its length 5 and the ones' complement of 5, both little-endian, then the five bytes
    // unchanged.
    EXPECT_EQ(stream.substr(0, 12), std::string("\x78\x01\x01\x05\x00\xfa\xff\x00\x11\x22\x33\xff", 12));
    // The file must carry this whole stream unsplit.
    EXPECT_NE(file.find(stream), std::string::npos);
    std::uint32_t width = 0, height = 0;
    EXPECT_EQ(decoded_rgba(file, width, height), std::string("\x11\x22\x33\xff", 4));
    EXPECT_EQ(width, 1u);
}

TEST(PngWriter, CutsTheDataIntoBlocksOf65535Bytes) {
    // 65535 bytes is the most one stored block holds, so this is a single final block: 2 zlib
    // header bytes, 5 block header bytes, the data and a 4-byte checksum trailer.
    const std::string exact = png::zlib(std::string(65535, 'x'));
    EXPECT_EQ(exact[2], '\x01');
    EXPECT_EQ(exact.size(), 2 + 5 + 65535 + 4u);
    // One byte more needs a second block. The first block is not final and has length 0xffff. The
    // second starts right after the first block's 65535 bytes, is final, and has length 1.
    const std::string more = png::zlib(std::string(65536, 'x'));
    EXPECT_EQ(more[2], '\x00');
    EXPECT_EQ(more.substr(3, 2), "\xff\xff");
    EXPECT_EQ(more[2 + 5 + 65535], '\x01');
    EXPECT_EQ(more.substr(2 + 5 + 65535 + 1, 2), std::string("\x01\x00", 2));

    // 128 × 128: 65664 bytes of image data in two blocks; transparent colours kept as they are.
    std::string pixels;
    // Each pixel has alpha 0 and colour 0x40, 0x80, 0xc0. Each row is 1 filter byte plus 128 * 4 =
    // 513 bytes, and 128 rows make 65664.
    for (int i = 0; i < 128 * 128; ++i) pixels += std::string("\x00\x40\x80\xc0", 4);
    const std::string file = png::png(128, 128, pixels);
    // The file is 8 signature bytes, a 25-byte header chunk (12 of framing, 13 of data), the data
    // chunk, and a 12-byte empty end chunk. The data chunk is 12 bytes of framing, 2 zlib header
    // bytes, 65664 data bytes, 5 bytes per block for two blocks, and a 4-byte trailer.
    EXPECT_EQ(file.size(), 8 + 25 + (12 + 2 + 65664 + 5 * 2 + 4) + 12u);
    std::uint32_t width = 0, height = 0;
    auto back = decoded_rgba(file, width, height);
    ASSERT_TRUE(back);
    // A fully transparent pixel keeps its colour bytes, so the writer neither premultiplies nor
    // clears them.
    EXPECT_EQ(back->substr(0, 4), std::string("\x40\x80\xc0\x00", 4));
    // A zero width breaks the writer's invariant and throws instead of yielding a file.
    EXPECT_THROW(png::png(0, 1, ""), velmora::InvariantBroken);
}

TEST(PngWriter, PngcheckAcceptsTheWritersAndTheEncodersFiles) {
    TempFolder folder;
    std::string argb, bgra;
    // There are 300 × 200 pixels whose bytes vary with i, wrapping modulo 256 through the char
    // casts, so rows differ. argb feeds the writer and bgra feeds the screenshot encoder.
    for (int i = 0; i < 300 * 200; ++i) {
        argb += std::string{'\xff', static_cast<char>(i), static_cast<char>(i / 7), '\x10'};
        bgra += std::string{static_cast<char>(i), static_cast<char>(i / 3), '\x20', static_cast<char>(i % 256)};
    }
    velmora::host::testing::put(folder / "writer.png", png::png(300, 200, argb));
    // The encoder takes a Shot of pixels, width and height. Its pixels are in B, G, R, A order
    // with premultiplied alpha, as the next test shows.
    velmora::host::testing::put(folder / "encoder.png", screenshot::encode({bgra, 300, 200}));
    for (const char* name : {"writer.png", "encoder.png"}) {
        // The file counts as accepted only if pngcheck both exits with 0 and prints OK. Its output
        // is shown when a check fails.
        const auto ran = velmora::host::testing::run({"pngcheck", (folder / name).string()});
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_NE(ran.output.find("OK"), std::string::npos) << ran.output;
    }
}

TEST(Screenshot, EncodesStraightAlphaInRgbaOrder) {
    // blue, green, red, alpha premultiplied: 64 at alpha 128 is 128; anything at alpha 0 is 0;
    // 200 at alpha 100 saturates at 255.
    const std::string pixels("\x40\x40\x40\x80" "\x0a\x0a\x0a\x00" "\xc8\xc8\xc8\x64" "\x01\x02\x03\xff", 16);
    std::uint32_t width = 0, height = 0;
    // This 2 × 2 shot covers the three cases in the comment above and adds one opaque pixel.
    auto back = decoded_rgba(screenshot::encode({pixels, 2, 2}), width, height);
    ASSERT_TRUE(back);
    // 64 * 255 / 128 = 127.5 comes back as 128, so halves round up. The opaque pixel 01 02 03 is
    // only reordered to 03 02 01.
    EXPECT_EQ(*back, std::string("\x80\x80\x80\x80" "\x00\x00\x00\x00" "\xff\xff\xff\x64" "\x03\x02\x01\xff", 16));
    // An empty shot breaks the encoder's invariant.
    EXPECT_THROW(screenshot::encode({"", 0, 0}), velmora::InvariantBroken);
}

TEST(Screenshot, CropsRowsOutOfTheShot) {
    std::string pixels;
    // All four bytes of each pixel equal its index. The shot is 4 wide and 3 tall, so pixel (x, y)
    // holds y * 4 + x.
    for (char i = 0; i < 12; ++i) pixels += std::string(4, i);
    const screenshot::Shot shot{pixels, 4, 3};
    // The rectangle is {x, y, width, height}. One that covers the whole shot gives back an equal
    // shot.
    EXPECT_EQ(screenshot::crop(shot, {0, 0, 4, 3}), shot);
    // Starting at (1, 1) and 2 wide, the crop takes pixels 5 and 6, then 9 and 10 from the next
    // row.
    EXPECT_EQ(screenshot::crop(shot, {1, 1, 2, 2}).pixels,
              std::string(4, 5) + std::string(4, 6) + std::string(4, 9) + std::string(4, 10));
    // Columns 3 to 4 run past the width of 4, so the crop throws rather than clamping.
    EXPECT_THROW(screenshot::crop(shot, {3, 0, 2, 1}), velmora::InvariantBroken);
}

TEST(Screenshot, FindsThePicturesDirectoryInTheUserDirsText) {
    const std::filesystem::path home = "/home/u";
    const std::pair<std::optional<std::string_view>, std::string> cases[] = {
        {std::nullopt, "/home/u/Pictures/Screenshots"},
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/u/Bilder/Screenshots"},
        {"XDG_PICTURES_DIR=$HOME/Bilder", "/home/u/Bilder/Screenshots"},
        {"XDG_PICTURES_DIR=\"/data/pics\"\r\nXDG_PICTURES_DIR=/other\n", "/data/pics/Screenshots"},
        {"# XDG_PICTURES_DIR=/x\nXDG_PICTURES_DIR =/y\n", "/home/u/Pictures/Screenshots"},
        {"  XDG_PICTURES_DIR=/z  \n", "/z/Screenshots"},
    };
    // With no text, the fallback is $HOME/Pictures. Quotes are optional and $HOME is expanded. The
    // first matching line wins, and a CR before the newline is dropped. A commented line and a
    // space before '=' do not count. Surrounding blanks are trimmed. "Screenshots" is always
    // appended.
    for (const auto& [text, want] : cases) EXPECT_EQ(screenshot::screenshots_dir(text, home), want) << want;
}

TEST(Screenshot, SavesUnderTheFirstFreeNameAndNeverOverwrites) {
    TempFolder folder;
    const auto dir = folder / "a/b";
    // The a/b folders do not exist yet, so save creates them and returns the path it chose.
    EXPECT_EQ(screenshot::save(dir, "S", "one").value(), dir / "S.png");
    // A taken name gets " (2)", then " (3)", counting upward until a name is free.
    EXPECT_EQ(screenshot::save(dir, "S", "two").value(), dir / "S (2).png");
    EXPECT_EQ(screenshot::save(dir, "S", "three").value(), dir / "S (3).png");
    // Earlier files keep their contents, so no save overwrites another.
    EXPECT_EQ(velmora::host::testing::contents(dir / "S.png"), "one");
    EXPECT_EQ(velmora::host::testing::contents(dir / "S (3).png"), "three");
}

}  // namespace

TEST(LauncherIcon, NamesPngJpegAndSvgByTheirBytesAndNothingElse) {
    // This is the full 8-byte PNG signature. Seven of its bytes are not enough.
    const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
    struct Case {
        std::string bytes;
        std::optional<std::string> type;
    };
    // Only the leading bytes decide the type: the whole PNG signature, three JPEG bytes, or text
    // that starts with "<svg" or is an XML prolog followed by an svg element. GIF, WebP and empty
    // input get no URL.
    const Case cases[] = {
        {png_signature, "image/png"},
        {png_signature.substr(0, 7), std::nullopt},  // one byte short of the signature
        {std::string("\xff\xd8\xff", 3), "image/jpeg"},
        {std::string("\xff\xd8", 2), std::nullopt},
        {"<?xml version=\"1.0\"?>\n  <svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
        {"<svg", "image/svg+xml"},
        {"<sv", std::nullopt},
        {"GIF89a\x01\x00\x01\x00", std::nullopt},
        {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto url = launcher_icon::icon_url(c.bytes);
        if (!c.type) {
            // The bytes are printed as base64 because they may not be printable.
            EXPECT_EQ(url, std::nullopt) << base64::encoded(c.bytes);
            continue;
        }
        // The URL holds the whole input, encoded, after its type.
        EXPECT_EQ(url, "data:" + *c.type + ";base64," + base64::encoded(c.bytes)) << base64::encoded(c.bytes);
    }
}

// What was copied, as the desktop keeps it, offers it again and lists it in its history.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "velmora/host/clipboard.hpp"
#include "velmora/host/png_header.hpp"

namespace {

using namespace velmora::host::clipboard;
using velmora::host::ImageSize;
using velmora::host::png_size;
using Mimes = std::vector<std::string>;

std::string crc_of(std::string_view bytes) {
    std::uint32_t c = 0xffffffffu;
    for (char byte : bytes) {
        c ^= static_cast<unsigned char>(byte);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    c ^= 0xffffffffu;
    return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
}

std::string word(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The signature and header chunk of a PNG; the rest of the file does not matter here.
std::string png_header(std::uint32_t width, std::uint32_t height) {
    const std::string chunk = "IHDR" + word(width) + word(height) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + word(13) + chunk + crc_of(chunk);
}

Contents text(std::string t) { return Contents::of(std::move(t), std::nullopt); }
Contents image(std::string mime, std::string bytes) {
    return Contents::of(std::nullopt, std::pair(std::move(mime), std::move(bytes)));
}

TEST(ClipboardMimes, TheTextAndImageTypesToReadFollowThePreferenceAndKeepTheSourcesSpelling) {
    struct Case {
        Mimes offered;
        std::optional<std::string> text;
        std::optional<std::string> image;
    };
    const std::vector<Case> cases = {
        {{"STRING", "text/plain", "TEXT/PLAIN;CHARSET=UTF-8"}, "TEXT/PLAIN;CHARSET=UTF-8", std::nullopt},
        {{"text/plain;charset=iso-8859-1", "TEXT", "text/html"}, std::nullopt, std::nullopt},
        {{"text/plain", "text/x-moz-url", "UTF8_STRING"}, "text/plain", std::nullopt},
        {{"image/jpeg", "IMAGE/PNG"}, std::nullopt, "IMAGE/PNG"},
        {{"image/jpeg", "image/bmp"}, std::nullopt, "image/jpeg"},
        {{"image", "imag/"}, std::nullopt, std::nullopt},
        {{"text/plain;charset=utf-8", "text/plain", "image/png", "image/jpeg"}, "text/plain;charset=utf-8", "image/png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_mime(c.offered), c.text) << c.offered.front();
        EXPECT_EQ(image_mime(c.offered), c.image) << c.offered.front();
    }
}

TEST(ClipboardContents, OffersBecomeOneTextAndOneImageOfferedAndPastedUnderTheirNames) {
    const Contents bad_text = Contents::from_offers({{"text/plain", "\xff\xfe"}, {"image/png", "png"}});
    EXPECT_EQ(bad_text.text(), nullptr);
    ASSERT_NE(bad_text.image(), nullptr);
    EXPECT_EQ(bad_text.image()->mime, "image/png");

    const Contents both = Contents::from_offers({{"text/html", "<b>x</b>"}, {"UTF8_STRING", "x"}, {"image/png", "png"}});
    EXPECT_EQ(both.mimes(), (Mimes{"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "image/png"}));
    for (const char* mime : {"utf8_string", "STRING", "Text/Plain"}) {
        ASSERT_NE(both.bytes(mime), nullptr) << mime;
        EXPECT_EQ(*both.bytes(mime), "x");
    }
    EXPECT_EQ(*both.bytes("IMAGE/PNG"), "png");
    EXPECT_EQ(both.bytes("text/html"), nullptr);
    EXPECT_EQ(image("image/png", "p").bytes("text/plain"), nullptr) << "a text name without a text";
    EXPECT_TRUE(Contents().mimes().empty());
    EXPECT_EQ(both.bytes("STRING"), both.bytes("text/plain")) << "pastes share the bytes";
}

TEST(ClipboardHistory, RecordsNewestFirstMovesEqualCopiesAndRefusesWhatIsNotWorthKeeping) {
    History history;
    EXPECT_FALSE(history.record(text("")));
    EXPECT_FALSE(history.record(Contents()));
    EXPECT_FALSE(history.record(text(std::string(text_limit + 1, 'a'))));
    EXPECT_FALSE(history.record(image("image/png", std::string(image_limit + 1, 'p'))));
    EXPECT_TRUE(history.kept().empty());

    EXPECT_TRUE(history.record(text("A")));
    EXPECT_FALSE(history.record(text("A"))) << "equal to the newest";
    EXPECT_TRUE(history.record(text("B")));
    EXPECT_TRUE(history.record(text("A")));
    const auto entries = history.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, 1u);
    EXPECT_EQ(entries[0].preview, "A");
    EXPECT_EQ(entries[1].id, 2u);
    ASSERT_NE(history.find(2), nullptr);
    EXPECT_EQ(*history.find(2)->contents.text(), "B");
    EXPECT_EQ(history.find(7), nullptr);

    EXPECT_TRUE(history.record(text(std::string(text_limit, 'a')))) << "exactly the limit";
    EXPECT_TRUE(history.record(Contents::of("", std::pair("image/png", "p")))) << "an empty text with an image";
    EXPECT_EQ(history.entries().front().preview, "") << "the text decides the preview";
}

TEST(ClipboardHistory, KeepsThirtyTwoCopiesAndAtMost128MiB) {
    History history;
    for (int i = 0; i < 33; ++i) history.record(text(std::to_string(i)));
    ASSERT_EQ(history.kept().size(), 32u);
    EXPECT_EQ(history.entries().back().preview, "1");

    History images;
    for (char c : std::string("abcde")) images.record(image("image/png", std::string(31'457'280, c)));
    ASSERT_EQ(images.kept().size(), 4u);
    EXPECT_EQ((*images.kept().back().contents.image()->bytes)[0], 'b');
}

TEST(ClipboardHistory, PreviewsCutTextsByCharactersAndDescribeImages) {
    History history;
    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text += "\u00e9";
    history.record(text(long_text));
    history.record(image("image/jpeg", png_header(10, 10)));
    history.record(image("image/png", "not a png"));
    history.record(image("image/png", png_header(1920, 1080) + "IDAT..."));
    const auto entries = history.entries();
    EXPECT_EQ(entries[0].preview, "Image, 1920 \u00d7 1080");
    EXPECT_EQ(entries[1].preview, "Image (image/png)");
    EXPECT_EQ(entries[2].preview, "Image (image/jpeg)");
    EXPECT_EQ(entries[3].preview, long_text.substr(0, 320));
}

TEST(PngHeader, OnlyAWellFormedHeaderGivesASize) {
    EXPECT_EQ(png_size(png_header(1920, 1080)), (ImageSize{1920, 1080}));
    std::string broken = png_header(3, 4);
    broken[20] = 9;  // the checksum no longer fits
    EXPECT_EQ(png_size(broken), std::nullopt);
    EXPECT_EQ(png_size(png_header(0, 4)), std::nullopt);
    EXPECT_EQ(png_size(png_header(3, 4).substr(0, 32)), std::nullopt);
    EXPECT_EQ(png_size(""), std::nullopt);
}

}  // namespace

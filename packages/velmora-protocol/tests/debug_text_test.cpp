#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "velmora/protocol/debug_text.hpp"
#include "velmora/protocol/portal_answer_json.hpp"

namespace {

using namespace velmora::protocol;

TEST(DebugText, NamesTheRecordOrVariantAndEachField) {
    using A = PortalAnswer;
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {debug_text(A{A::Refused{}}), "Refused"},
        {debug_text(A{A::AppChooser{"a \"b\"\n"}}), R"(AppChooser { choice: "a \"b\"\n" })"},
        {debug_text(A{A::FileChooser{{{"/a", "/b"}, {{"k", "v"}, {"e", "f"}}, std::nullopt}}}),
         R"(FileChooser(FileChooserAnswer { paths: ["/a", "/b"], choices: {"e": "f", "k": "v"}, current_filter: None }))"},
        {debug_text(A{A::FileChooser{{{}, {}, 2}}}),
         "FileChooser(FileChooserAnswer { paths: [], choices: {}, current_filter: Some(2) })"},
        {debug_text(A{A::RemoteDesktop{{true, false, true}, false}}),
         "RemoteDesktop { devices: Devices { keyboard: true, pointer: false, touchscreen: true }, clipboard: false }"},
        {debug_text(A{A::GlobalShortcuts{{{"a", "CTRL+A"}, {"b", std::nullopt}}}}),
         R"(GlobalShortcuts { triggers: [ChosenTrigger { id: "a", trigger: Some("CTRL+A") }, ChosenTrigger { id: "b", trigger: None }] })"},
        {debug_text(A{A::Screenshot{{1, 2, 3, 4}, true}}),
         "Screenshot { area: ShotRect { x: 1, y: 2, width: 3, height: 4 }, copy: true }"},
        {debug_text(A{A::ScreenCast{{CastPick::Monitor{"DP-1"}, CastPick::Region{{-5, 0}, {10, 20}}}}}),
         R"(ScreenCast { sources: [Monitor { name: "DP-1" }, Region { position: [-5, 0], size: [10, 20] }] })"},
        {debug_text(A{A::Print{"p", PrintOptions{.copies = 2,
                                                 .sides = Sides::TwoSidedLongEdge,
                                                 .color_mode = ColorMode::Monochrome,
                                                 .orientation = Orientation::ReversePortrait,
                                                 .quality = PrintQuality::Draft,
                                                 .pages = {{1, 3}}}}}),
         R"(Print { printer: "p", options: PrintOptions { media: None, copies: 2, sides: Some(TwoSidedLongEdge), )"
         "color_mode: Some(Monochrome), orientation: Some(ReversePortrait), quality: Some(Draft), "
         "pages: [PageRange { first: 1, last: 3 }] } }"},
        {debug_text(CastPick{CastPick::BrowserWindow{"t", "News"}}), R"(BrowserWindow { id: "t", title: "News" })"},
        {debug_text(std::vector<double>{2.0, 0.1, std::nan(""), -std::numeric_limits<double>::infinity()}),
         "[2.0, 0.1, NaN, -inf]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace

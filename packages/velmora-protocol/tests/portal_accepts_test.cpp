// Which answers fit which dialogs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/protocol/portal_request_json.hpp"

namespace {

using namespace velmora::protocol;

FrozenDesk desk_1920_by_1080() {
    return FrozenDesk{.frame = "data:image/png;base64,AA==",
                      .width = 1920,
                      .height = 1080,
                      .windows = {ShotWindow{"app-1", "Notes", "org.example.Notes"}}};
}

// One dialog of every kind, in declaration order, each able to take the fitting answers below.
std::vector<PortalKind> dialogs() {
    return {
        PortalKind::Access{{.title = "Allow?"}},
        PortalKind::AppChooser{{.choices = {"a", "b"}}},
        PortalKind::FileChooser{{.title = "Open", .home = "/home/u"}},
        PortalKind::Inhibit{{{Inhibited::Logout}}},
        PortalKind::RemoteDesktop{{{true, true, false}, true}},
        PortalKind::InputCapture{{{true, true, false}}},
        PortalKind::Account{{.name = "Ada"}},
        PortalKind::GlobalShortcuts{},
        PortalKind::Wallpaper{{"/home/u/sea.png", WallpaperTarget::Both}},
        PortalKind::DynamicLauncher{{.name = "Notes", .editable_name = false}},
        PortalKind::Usb{},
        PortalKind::ScreenCast{},
        PortalKind::Print{{.title = "Print",
                           .printers = {Printer{.name = "office"}},
                           .home = "/home/u",
                           .pdf = Printer{.name = "pdf"}}},
        PortalKind::Screenshot{desk_1920_by_1080()},
        PortalKind::PickColor{desk_1920_by_1080()},
    };
}

PrintOptions copies(std::uint32_t n, std::vector<PageRange> pages = {}) {
    return PrintOptions{.copies = n, .pages = std::move(pages)};
}

// Each answer kind against the dialogs above; '1' where it fits.
TEST(PortalAccepts, AnswerKindsAgainstDialogKinds) {
    struct Row {
        PortalAnswer answer;
        const char* fits;  // access .. pick_color
    };
    const Row rows[] = {
        {PortalAnswer::Access{}, "100000101010000"},
        {PortalAnswer::AppChooser{"b"}, "010000000000000"},
        {PortalAnswer::FileChooser{{.paths = {"/home/u/a"}}}, "001000000000000"},
        {PortalAnswer::RemoteDesktop{{true, false, false}, false}, "000010000000000"},
        {PortalAnswer::InputCapture{}, "000001000000000"},
        {PortalAnswer::DynamicLauncher{"Notes"}, "000000000100000"},
        {PortalAnswer::ScreenCast{{CastPick::Monitor{"DP-1"}}}, "000000000001000"},
        {PortalAnswer::Print{"office", copies(1)}, "000000000000100"},
        {PortalAnswer::SaveToPdf{"/home/u/a.pdf", copies(0)}, "000000000000100"},
        {PortalAnswer::Stop{}, "000000000000000"},
        {PortalAnswer::GlobalShortcuts{}, "000000010000000"},
        {PortalAnswer::Screenshot{{0, 0, 1920, 1080}, false}, "000000000000010"},
        {PortalAnswer::ScreenshotWindow{"app-1", true}, "000000000000010"},
        {PortalAnswer::ScreenshotBrowserWindow{"tab-9", false}, "000000000000010"},
        {PortalAnswer::PickColor{1919, 1079}, "000000000000001"},
        {PortalAnswer::Pressed{}, "000000000000000"},
        {PortalAnswer::Released{}, "000000000000000"},
        {PortalAnswer::Canceled{}, "111011111111111"},
        {PortalAnswer::Refused{}, "111011111111111"},
    };
    const auto all = dialogs();
    for (const Row& row : rows) {
        std::string got;
        for (const PortalKind& dialog : all) got += dialog.accepts(row.answer) ? '1' : '0';
        EXPECT_EQ(got, row.fits) << "answer kind " << velmora::json::tag_of(row.answer);
    }
}

// What a fitting kind of answer must also hold.
TEST(PortalAccepts, AnswerContentsAgainstTheDialog) {
    const auto all = dialogs();
    const PortalKind& app_chooser = all[1];
    const PortalKind& launcher = all[9];
    const PortalKind editable_launcher = PortalKind::DynamicLauncher{{.name = "Notes", .editable_name = true}};
    const PortalKind& print = all[12];
    const PortalKind& screenshot = all[13];
    const PortalKind& pick_color = all[14];
    struct Case {
        const char* what;
        const PortalKind& dialog;
        PortalAnswer answer;
        bool fits;
    };
    const Case cases[] = {
        {"choice a", app_chooser, PortalAnswer::AppChooser{"a"}, true},
        {"choice B", app_chooser, PortalAnswer::AppChooser{"B"}, false},
        {"choice with a space", app_chooser, PortalAnswer::AppChooser{" b"}, false},
        {"empty choice", app_chooser, PortalAnswer::AppChooser{""}, false},
        {"other name, fixed", launcher, PortalAnswer::DynamicLauncher{"Notes2"}, false},
        {"empty name, fixed", launcher, PortalAnswer::DynamicLauncher{""}, false},
        {"other name, editable", editable_launcher, PortalAnswer::DynamicLauncher{"Notes2"}, true},
        {"empty name, editable", editable_launcher, PortalAnswer::DynamicLauncher{""}, false},
        {"no copies", print, PortalAnswer::Print{"office", copies(0)}, false},
        {"first page 0", print, PortalAnswer::Print{"office", copies(1, {{0, 3}})}, false},
        {"backwards range", print, PortalAnswer::Print{"office", copies(1, {{1, 2}, {4, 3}})}, false},
        {"one-page range", print, PortalAnswer::Print{"office", copies(1, {{3, 3}, {1, 4294967295u}})}, true},
        {"the pdf printer", print, PortalAnswer::Print{"pdf", copies(1)}, false},
        {"unlisted printer", print, PortalAnswer::Print{"Office", copies(1)}, false},
        {"relative pdf path", print, PortalAnswer::SaveToPdf{"a.pdf", copies(1)}, false},
        {"empty pdf path", print, PortalAnswer::SaveToPdf{"", copies(1)}, false},
        {"pdf with a bad range", print, PortalAnswer::SaveToPdf{"/a.pdf", copies(1, {{0, 1}})}, false},
        {"zero width", screenshot, PortalAnswer::Screenshot{{0, 0, 0, 1080}, false}, false},
        {"zero height", screenshot, PortalAnswer::Screenshot{{0, 0, 10, 0}, false}, false},
        {"past the right edge", screenshot, PortalAnswer::Screenshot{{1, 0, 1920, 1080}, false}, false},
        {"past the bottom edge", screenshot, PortalAnswer::Screenshot{{0, 1, 1920, 1080}, false}, false},
        {"inner area", screenshot, PortalAnswer::Screenshot{{1910, 1070, 10, 10}, true}, true},
        {"x sum wraps", screenshot, PortalAnswer::Screenshot{{4294967295u, 0, 2, 10}, false}, false},
        {"y sum wraps", screenshot, PortalAnswer::Screenshot{{0, 4294967295u, 10, 2}, false}, false},
        {"width wraps", screenshot, PortalAnswer::Screenshot{{10, 0, 4294967295u, 10}, false}, false},
        {"unknown window", screenshot, PortalAnswer::ScreenshotWindow{"app-2", false}, false},
        {"window on pick_color", pick_color, PortalAnswer::ScreenshotWindow{"app-1", false}, false},
        {"browser window on pick_color", pick_color, PortalAnswer::ScreenshotBrowserWindow{"tab", false}, false},
        {"point at the width", pick_color, PortalAnswer::PickColor{1920, 0}, false},
        {"point at the height", pick_color, PortalAnswer::PickColor{0, 1080}, false},
        {"point at the origin", pick_color, PortalAnswer::PickColor{0, 0}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.dialog.accepts(c.answer), c.fits) << c.what;
}

}  // namespace

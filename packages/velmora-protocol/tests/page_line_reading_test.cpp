#include <gtest/gtest.h>

#include <string>

#include "page_lines.hpp"

namespace {

namespace json = velmora::json;
using namespace velmora::protocol;
using page_lines::answer_line;
using page_lines::request_line;

// What reading a line gives: the line written back, or "!" and the error text.
std::string page_line_reading_outcome(const std::string& line) {
    auto r = json::read<ChromeMessage>(line);
    if (!r) return "!" + r.error().to_string();
    return json::to_string(*r);
}

struct PageLineReadingCase {
    std::string input;
    std::string expected;
};

TEST(PageLineReading, ExamplesAreWrittenExactlyAndReadBack) {
    for (const auto& e : page_lines::examples()) {
        EXPECT_EQ(json::to_string(e.message), e.line);
        auto back = json::read<ChromeMessage>(e.line);
        ASSERT_TRUE(back) << e.line << ": " << back.error().to_string();
        EXPECT_EQ(*back, e.message) << e.line;
    }
}

// Forms the writer never produces but the reader takes: keys in any order, unknown keys,
// absent optional and defaulted keys, the array form, the one-key object form of a value,
// and a nested tag given by its index.
TEST(PageLineReading, AcceptedFormsAreWrittenBackCanonically) {
    const std::string stat = request_line(R"({"call":"stat","path":"a"})");
    const std::string window_a = answer_line(R"({"kind":"screen_cast","sources":[{"type":"window","id":"a"}]})");
    const std::string region = answer_line(R"({"kind":"screen_cast","sources":[{"type":"region","position":[0,0],"size":[4,3]}]})");
    const PageLineReadingCase cases[] = {
        {R"({"query":"notes","type":"search_files"})", R"({"type":"search_files","query":"notes"})"},
        {R"( ["search_files","notes"] )", R"({"type":"search_files","query":"notes"})"},
        {R"({"type":"lock","app_id":"a","deep":[[{"x":[1,{"y":null}]}]]})", R"({"type":"lock"})"},
        {R"({"type":"set_theme","theme":{"light":null}})", R"({"type":"set_theme","theme":"light"})"},
        {R"({"type":"set_theme","theme":{"dark":{}}})", R"({"type":"set_theme","theme":"dark"})"},
        {R"({"type":"set_desktop_size","size":[1280,800]})", R"({"type":"set_desktop_size","size":[1280.0,800.0]})"},
        {R"({"type":"activate_tray_item","action":{"secondary":null},"id":"t"})",
         R"({"type":"activate_tray_item","id":"t","action":"secondary"})"},
        // system requests
        {request_line(R"({"call":3,"path":"a"})"), stat},
        {request_line(R"({"path":"a","call":"stat"})"), stat},
        {request_line(R"({"call":"stat","path":"a","offset":5})"), stat},
        {request_line(R"(["stat","a"])"), stat},
        {request_line(R"({"call":"read_file","path":"n","length":null})"),
         request_line(R"({"call":"read_file","path":"n","offset":0,"length":null})")},
        {request_line(R"(["read_file","n"])"), request_line(R"({"call":"read_file","path":"n","offset":0,"length":null})")},
        {request_line(R"({"call":"spawn","argv":[],"env":{"b":"2","a":"1","b":"3"}})"),
         request_line(R"({"call":"spawn","argv":[],"cwd":null,"env":{"a":"1","b":"3"},"stdin":false})")},
        {request_line(R"({"call":"close_stdin","data":"x","signal":"kill"})"), request_line(R"({"call":"close_stdin"})")},
        {request_line(R"({"call":"dbus_match","bus":{"session":{}},"member":"Changed"})"),
         request_line(R"({"call":"dbus_match","bus":"session","sender":null,"path":null,"interface":null,"member":"Changed"})")},
        {request_line(R"({"call":"dbus_call","bus":"session","destination":"d","path":"/","interface":"i","member":"m","signature":"","body":"{\"not\":\"an array\"}"})"),
         request_line(R"({"call":"dbus_call","bus":"session","destination":"d","path":"/","interface":"i","member":"m","signature":"","body":"{\"not\":\"an array\"}"})")},
        {request_line(R"({"call":"screenshot"})"), request_line(R"({"call":"screenshot","file":null})")},
        {request_line(R"({"call":"set_window_states","app_id":"a","states":["maximized",{"tiled_top":null}]})"),
         request_line(R"({"call":"set_window_states","app_id":"a","states":["maximized","tiled_top"]})")},
        // portal answers
        {answer_line(R"({"kind":"access","granted":false})"), answer_line(R"({"kind":"access"})")},
        {answer_line(R"({"choice":"b","kind":"app_chooser"})"), answer_line(R"({"kind":"app_chooser","choice":"b"})")},
        {answer_line(R"({"kind":1,"choice":"b"})"), answer_line(R"({"kind":"app_chooser","choice":"b"})")},
        {answer_line(R"({"kind":"file_chooser","paths":[],"choices":{},"current_filter":null})"),
         answer_line(R"({"kind":"file_chooser","paths":[],"choices":{}})")},
        {answer_line(R"({"kind":"file_chooser","paths":["/b","/a"],"choices":{"b":"1","a":"2","a":"3"}})"),
         answer_line(R"({"kind":"file_chooser","paths":["/b","/a"],"choices":{"a":"3","b":"1"}})")},
        {answer_line(R"(["file_chooser",["/a"],{}])"), answer_line(R"({"kind":"file_chooser","paths":["/a"],"choices":{}})")},
        {answer_line(R"({"kind":"screenshot","area":[0,0,10,10]})"),
         answer_line(R"({"kind":"screenshot","area":{"x":0,"y":0,"width":10,"height":10},"copy":false})")},
        {answer_line(R"(["screenshot_window","w"])"), answer_line(R"({"kind":"screenshot_window","id":"w","copy":false})")},
        {answer_line(R"({"kind":"global_shortcuts","triggers":[{"id":"a"},{"id":"b","trigger":null}]})"),
         answer_line(R"({"kind":"global_shortcuts","triggers":[{"id":"a"},{"id":"b"}]})")},
        // print options
        {answer_line(R"({"kind":"print","printer":"p","options":{"copies":1,"pages":[],"media":null}})"),
         answer_line(R"({"kind":"print","printer":"p","options":{"copies":1,"pages":[]}})")},
        {answer_line(R"({"kind":"print","printer":"p","options":{"pages":[{"last":2,"first":1}],"quality":"draft","orientation":"portrait","color_mode":"color","sides":"one_sided","copies":2,"media":"a4"}})"),
         answer_line(R"({"kind":"print","printer":"p","options":{"media":"a4","copies":2,"sides":"one_sided","color_mode":"color","orientation":"portrait","quality":"draft","pages":[{"first":1,"last":2}]}})")},
        // cast picks
        {answer_line(R"({"kind":"screen_cast","sources":[{"id":"a","type":"window"}]})"), window_a},
        {answer_line(R"({"kind":"screen_cast","sources":[{"type":"window","id":"a","title":"x"}]})"), window_a},
        {answer_line(R"({"kind":"screen_cast","sources":[{"type":3,"position":[0,0],"size":[4,3]}]})"), region},
        {answer_line(R"({"kind":"screen_cast","sources":[["region",[0,0],[4,3]]]})"), region},
    };
    for (const auto& c : cases) EXPECT_EQ(page_line_reading_outcome(c.input), c.expected) << c.input;
}

// The error texts the records' descriptions quote, for whole records, variants and fields.
TEST(PageLineReading, RefusedLinesNameWhatWasExpected) {
    const std::string messages =
        "one of `hello`, `app_hello`, `set_device_pixel_ratio`, `set_desktop_size`, `set_app_bounds`, `focus_app`, "
        "`focus_chrome`, `close_app`, `spawn`, `pointer_motion`, `pointer_leave`, `pointer_button`, `pointer_axis`, "
        "`key`, `copy_clipboard_entry`, `set_theme`, `theme_captured`, `search_files`, `unlock`, `lock`, `activity`, "
        "`sync_frames`, `activate_tray_item`, `dismiss_notifications`, `invoke_notification_action`, "
        "`reply_to_notification`, `system_request`, `answer_portal_request`";
    const std::string calls =
        "one of `read_file`, `write_file`, `read_dir`, `stat`, `watch`, `unwatch`, `spawn`, `stdin`, `close_stdin`, "
        "`kill`, `dbus_call`, `dbus_match`, `screenshot`, `shell_commands`, `send_shell`, `idle_warnings`, "
        "`unlock_refusals`, `set_window_states`, `window_requests`";
    const std::string kinds =
        "one of `access`, `app_chooser`, `file_chooser`, `remote_desktop`, `input_capture`, `dynamic_launcher`, "
        "`screen_cast`, `print`, `save_to_pdf`, `stop`, `global_shortcuts`, `screenshot`, `screenshot_window`, "
        "`screenshot_browser_window`, `pick_color`, `pressed`, `released`, `canceled`, `refused`";
    auto print = [](const std::string& options) {
        return answer_line(R"({"kind":"print","printer":"p","options":)" + options + "}");
    };
    auto cast = [](const std::string& pick) { return answer_line(R"({"kind":"screen_cast","sources":[)" + pick + "]}"); };
    const PageLineReadingCase cases[] = {
        // the message
        {"5", "!invalid type: integer `5`, expected internally tagged enum ChromeMessage at line 1 column 1"},
        {"", "!EOF while parsing a value at line 1 column 0"},
        {R"({"type":"Search_files","query":"a"})", "!unknown variant `Search_files`, expected " + messages + " at line 1 column 22"},
        {R"({"type":7,"query":"a"})", "!invalid type: integer `7`, expected variant identifier at line 1 column 9"},
        {R"({"query":"notes"})", "!missing field `type` at line 1 column 17"},
        {R"({"type":"search_files"})", "!missing field `query`"},
        {R"({"type":"search_files","query":"a","query":"b"})", "!duplicate field `query`"},
        {R"(["search_files"])", "!invalid length 0, expected struct variant ChromeMessage::SearchFiles with 1 element"},
        {R"(["key","app-1"])", "!invalid length 1, expected struct variant ChromeMessage::Key with 3 elements"},
        {R"({"type":"key","app_id":"a","keycode":1})", "!missing field `pressed`"},
        {R"({"type":"key","app_id":"a","keycode":-1,"pressed":true})", "!invalid value: integer `-1`, expected u32"},
        {R"({"type":"key","app_id":"a","keycode":4294967296,"pressed":true})", "!invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"pointer_axis","app_id":"a","dx":0,"dy":1,"v120_x":0,"v120_y":2147483648})",
         "!invalid value: integer `2147483648`, expected i32"},
        {R"({"type":"set_desktop_size","size":[1280,800,1]})", "!invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"set_theme","theme":"Dark"})", "!unknown variant `Dark`, expected `dark` or `light`"},
        {R"({"type":"activate_tray_item","id":"t","action":"menu"})",
         "!unknown variant `menu`, expected one of `primary`, `secondary`, `context`"},
        // system requests
        {R"({"type":"system_request","id":1,"request":"stat"})",
         "!invalid type: string \"stat\", expected internally tagged enum SystemRequest"},
        {request_line(R"({"path":"a"})"), "!missing field `call`"},
        {request_line(R"({"call":19})"), "!invalid value: integer `19`, expected variant index 0 <= i < 19"},
        {request_line(R"({"call":-1})"), "!invalid type: integer `-1`, expected variant identifier"},
        {request_line(R"({"call":"chmod"})"), "!unknown variant `chmod`, expected " + calls},
        {request_line(R"({"call":"write_file","path":"a","data":""})"), "!missing field `atomic`"},
        {request_line(R"({"call":"read_file","path":"a","offset":null})"), "!invalid type: null, expected u64"},
        {request_line(R"({"call":"read_file","path":"a","length":1.5})"), "!invalid type: floating point `1.5`, expected u64"},
        {request_line(R"({"call":"read_file","path":"a","offset":-1})"), "!invalid value: integer `-1`, expected u64"},
        {request_line(R"({"call":"stat","path":"a","path":"b"})"), "!duplicate field `path`"},
        {request_line(R"({"call":"spawn","argv":["ls",1]})"), "!invalid type: integer `1`, expected a string"},
        {request_line(R"({"call":"spawn","argv":[],"stdin":null})"), "!invalid type: null, expected a boolean"},
        {request_line(R"({"call":"kill","signal":"TERM"})"),
         "!unknown variant `TERM`, expected one of `hup`, `int`, `term`, `kill`, `usr1`, `usr2`"},
        {request_line(R"({"call":"dbus_match","bus":"user"})"), "!unknown variant `user`, expected `session` or `system`"},
        {request_line(R"({"call":"set_window_states","app_id":"a","states":["maximised"]})"),
         "!unknown variant `maximised`, expected one of `tiled_left`, `tiled_right`, `tiled_top`, `tiled_bottom`, "
         "`maximized`, `fullscreen`"},
        // portal answers
        {R"({"type":"answer_portal_request","id":1,"answer":"access"})",
         "!invalid type: string \"access\", expected internally tagged enum PortalAnswer"},
        {answer_line(R"({"choice":"b"})"), "!missing field `kind`"},
        {answer_line(R"({"kind":"access","kind":"access"})"), "!duplicate field `kind`"},
        {answer_line(R"({"kind":"cancelled"})"), "!unknown variant `cancelled`, expected " + kinds},
        {answer_line(R"({"kind":19})"), "!invalid value: integer `19`, expected variant index 0 <= i < 19"},
        {answer_line(R"(["app_chooser"])"), "!invalid length 0, expected struct variant PortalAnswer::AppChooser with 1 element"},
        {answer_line(R"(["print","p"])"), "!invalid length 1, expected struct variant PortalAnswer::Print with 2 elements"},
        {answer_line(R"(["remote_desktop"])"), "!invalid length 0, expected struct variant PortalAnswer::RemoteDesktop with 2 elements"},
        {answer_line(R"(["dynamic_launcher"])"), "!invalid length 0, expected struct variant PortalAnswer::DynamicLauncher with 1 element"},
        {answer_line(R"(["screen_cast"])"), "!invalid length 0, expected struct variant PortalAnswer::ScreenCast with 1 element"},
        {answer_line(R"(["save_to_pdf","/a"])"), "!invalid length 1, expected struct variant PortalAnswer::SaveToPdf with 2 elements"},
        {answer_line(R"(["global_shortcuts"])"), "!invalid length 0, expected struct variant PortalAnswer::GlobalShortcuts with 1 element"},
        {answer_line(R"(["screenshot"])"), "!invalid length 0, expected struct variant PortalAnswer::Screenshot with 2 elements"},
        {answer_line(R"(["screenshot_window"])"), "!invalid length 0, expected struct variant PortalAnswer::ScreenshotWindow with 2 elements"},
        {answer_line(R"(["screenshot_browser_window"])"),
         "!invalid length 0, expected struct variant PortalAnswer::ScreenshotBrowserWindow with 2 elements"},
        {answer_line(R"(["pick_color",1])"), "!invalid length 1, expected struct variant PortalAnswer::PickColor with 2 elements"},
        {answer_line(R"({"kind":"app_chooser","choice":1})"), "!invalid type: integer `1`, expected a string"},
        {answer_line(R"({"kind":"file_chooser","paths":["/tmp/a"]})"), "!missing field `choices`"},
        {answer_line(R"(["file_chooser",[]])"), "!invalid length 1, expected struct FileChooserAnswer with 3 elements"},
        {answer_line(R"({"kind":"file_chooser","paths":[],"choices":{"a":1}})"), "!invalid type: integer `1`, expected a string"},
        {answer_line(R"({"kind":"file_chooser","paths":[],"choices":{},"current_filter":-1})"),
         "!invalid value: integer `-1`, expected u32"},
        {answer_line(R"({"kind":"screenshot","area":{"x":0,"y":0,"width":10,"height":10},"copy":null})"),
         "!invalid type: null, expected a boolean"},
        {answer_line(R"({"kind":"screenshot","area":{"x":0,"y":0,"width":10}})"), "!missing field `height`"},
        {answer_line(R"({"kind":"screenshot","area":[0,0]})"), "!invalid length 2, expected struct ShotRect with 4 elements"},
        {answer_line(R"({"kind":"screenshot","area":"all"})"), "!invalid type: string \"all\", expected struct ShotRect"},
        {answer_line(R"({"kind":"pick_color","x":-1,"y":0})"), "!invalid value: integer `-1`, expected u32"},
        {answer_line(R"({"kind":"pick_color","x":1.5,"y":0})"), "!invalid type: floating point `1.5`, expected u32"},
        {answer_line(R"({"kind":"pick_color","x":4294967296,"y":0})"), "!invalid value: integer `4294967296`, expected u32"},
        {answer_line(R"({"kind":"pick_color","x":1})"), "!missing field `y`"},
        {answer_line(R"({"kind":"remote_desktop","devices":{"keyboard":true,"pointer":true},"clipboard":false})"),
         "!missing field `touchscreen`"},
        {answer_line(R"({"kind":"remote_desktop","devices":{"keyboard":1,"pointer":true,"touchscreen":true},"clipboard":false})"),
         "!invalid type: integer `1`, expected a boolean"},
        {answer_line(R"({"kind":"remote_desktop","devices":[true],"clipboard":false})"),
         "!invalid length 1, expected struct Devices with 3 elements"},
        {answer_line(R"({"kind":"global_shortcuts","triggers":[{"trigger":"x"}]})"), "!missing field `id`"},
        {answer_line(R"({"kind":"global_shortcuts","triggers":[[]]})"), "!invalid length 0, expected struct ChosenTrigger with 2 elements"},
        // print options
        {print(R"("all")"), "!invalid type: string \"all\", expected struct PrintOptions"},
        {print(R"(["a4"])"), "!invalid length 1, expected struct PrintOptions with 7 elements"},
        {print(R"({"pages":[]})"), "!missing field `copies`"},
        {print(R"({"copies":1})"), "!missing field `pages`"},
        {print(R"({"copies":-1,"pages":[]})"), "!invalid value: integer `-1`, expected u32"},
        {print(R"({"copies":1.5,"pages":[]})"), "!invalid type: floating point `1.5`, expected u32"},
        {print(R"({"copies":1,"pages":[{"first":1}]})"), "!missing field `last`"},
        {print(R"({"copies":1,"pages":[[1]]})"), "!invalid length 1, expected struct PageRange with 2 elements"},
        {print(R"({"copies":1,"pages":[3]})"), "!invalid type: integer `3`, expected struct PageRange"},
        {print(R"({"copies":1,"copies":2,"pages":[]})"), "!duplicate field `copies`"},
        {print(R"({"copies":1,"pages":[],"sides":"two-sided-long-edge"})"),
         "!unknown variant `two-sided-long-edge`, expected one of `one_sided`, `two_sided_long_edge`, `two_sided_short_edge`"},
        {print(R"({"copies":1,"pages":[],"color_mode":"Color"})"), "!unknown variant `Color`, expected `color` or `monochrome`"},
        {print(R"({"copies":1,"pages":[],"orientation":"upside_down"})"),
         "!unknown variant `upside_down`, expected one of `portrait`, `landscape`, `reverse_landscape`, `reverse_portrait`"},
        {print(R"({"copies":1,"pages":[],"quality":"best"})"), "!unknown variant `best`, expected one of `draft`, `normal`, `high`"},
        // cast picks
        {cast(R"("window")"), "!invalid type: string \"window\", expected internally tagged enum CastPick"},
        {cast(R"({"id":"a"})"), "!missing field `type`"},
        {cast("[]"), "!missing field `type`"},
        {cast(R"({"type":"screen"})"), "!unknown variant `screen`, expected one of `window`, `browser_window`, `monitor`, `region`"},
        {cast(R"({"type":4,"position":[0,0],"size":[1,1]})"), "!invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {cast(R"({"type":"browser_window","id":"t"})"), "!missing field `title`"},
        {cast(R"(["window"])"), "!invalid length 0, expected struct variant CastPick::Window with 1 element"},
        {cast(R"(["browser_window","t"])"), "!invalid length 1, expected struct variant CastPick::BrowserWindow with 2 elements"},
        {cast(R"(["monitor"])"), "!invalid length 0, expected struct variant CastPick::Monitor with 1 element"},
        {cast(R"(["region",[0,0]])"), "!invalid length 1, expected struct variant CastPick::Region with 2 elements"},
        {cast(R"({"type":"region","position":[1,2,3],"size":[1,1]})"), "!invalid length 3, expected 2 elements in sequence"},
        {cast(R"({"type":"region","position":[0,0],"size":[1]})"), "!invalid length 1, expected an array of length 2"},
        {cast(R"({"type":"region","position":[2147483648,0],"size":[1,1]})"), "!invalid value: integer `2147483648`, expected i32"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_line_reading_outcome(c.input), c.expected) << c.input;
}

}  // namespace

// Reading host lines by the records' own rules: defaults, left-out keys, nested tags and the
// errors. The launcher reads them more strictly (launcher_reading_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "velmora/json/io.hpp"
#include "velmora/protocol/host_message.hpp"

namespace {

namespace json = velmora::json;
using velmora::protocol::HostMessage;

// The line written back from what was read, or "!" and the read error.
std::string outcome(const std::string& line) {
    // json::read yields a result that tests false on failure and then carries an error with
    // to_string, or else holds the HostMessage itself; this shape is all that is relied on here.
    auto r = json::read<HostMessage>(line);
    // Prefixing "!" keeps a failure from ever equalling a written-back message, since every
    // successful outcome in these cases starts with {. One string comparison then checks both
    // which way the read went and the exact error text.
    if (!r) return "!" + r.error().to_string();
    // Writing the value back makes each case test reading and writing together. The expected text
    // is the canonical form, with keys in record order and defaults filled in, and it shows
    // numeric types: window size [800,600] is written as [800.0,600.0].
    return json::to_string(*r);
}

// One input line and the exact outcome string expected for it.
struct Case {
    // Raw text given to json::read; it need not be an object, since cases also pass a positional
    // array or a bare string.
    std::string input;
    // Either the canonical written line, or "!" followed by the reader's error text verbatim,
    // including any position suffix.
    std::string expected;
};

// EXPECT_EQ rather than an assertion lets every case in the list run even after one fails.
// Streaming the input labels the failing line in the report, which matters because many expected
// strings look alike.
void expect_outcomes(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

// Written form of an owner whose input gave only pid, uid and gid: pidfd_inode and sandbox come
// back as explicit nulls, unlike frame, which is dropped at 0. The first two window cases share it
// because both give pid 1, uid 2, gid 3.
const std::string owner = R"("owner":{"pid":1,"uid":2,"gid":3,"pidfd_inode":null,"sandbox":null})";

// Window and focus messages, each case pinning how a valid line is normalised on write-back. An
// absent title or desktop_id comes back as null, and keys are written in record order whatever
// order they arrived in: app_titled lists app_id first. Popup frames appear only when the input
// carried them.
TEST(HostMessageReading, WindowMessages) {
    // The second case gives the whole app_appeared as a positional array: the type tag first, then
    // the fields in record order, with owner as [pid,uid,gid,pidfd_inode,sandbox]. The sandbox
    // case shows that pid -5 is accepted because pid is signed, and that frame 3 is kept, since
    // only 0 is left out.
    expect_outcomes({
        // frame 0 is left out and an absent frame reads as 0
        {R"({"type":"app_appeared","app_id":"app-1","title":null,"desktop_id":null,"size":[800,600],"dialog":false,)"
         R"("client_frame":false,"owner":{"pid":1,"uid":2,"gid":3},"frame":0})",
         R"({"type":"app_appeared","app_id":"app-1","title":null,"desktop_id":null,"size":[800.0,600.0],"dialog":false,)"
         R"("client_frame":false,)" +
             owner + "}"},
        {R"(["app_appeared","app-1",null,null,[1,2],false,false,[1,2,3,null,null]])",
         R"({"type":"app_appeared","app_id":"app-1","title":null,"desktop_id":null,"size":[1.0,2.0],"dialog":false,)"
         R"("client_frame":false,)" +
             owner + "}"},
        {R"({"type":"popup_placed","app_id":"app-2","parent":"app-1","position":[0,0],"size":[1,1],"grab":false})",
         R"({"type":"popup_placed","app_id":"app-2","parent":"app-1","position":[0.0,0.0],"size":[1.0,1.0],"grab":false})"},
        {R"({"type":"popup_placed","app_id":"app-2","parent":"app-1","position":[0,0],"size":[1,1],"grab":false,)"
         R"("frames":[{"app_id":"app-2","frame":5}]})",
         R"({"type":"popup_placed","app_id":"app-2","parent":"app-1","position":[0.0,0.0],"size":[1.0,1.0],"grab":false,)"
         R"("frames":[{"app_id":"app-2","frame":5}]})"},
        {R"({"type":"focus_changed"})", R"({"type":"focus_changed","app_id":null})"},
        {R"({"app_id":"app-1","type":"app_titled"})", R"({"type":"app_titled","app_id":"app-1","title":null})"},
        {R"({"type":"app_cursor","app_id":"app-1","cursor":"nwse-resize"})",
         R"({"type":"app_cursor","app_id":"app-1","cursor":"nwse-resize"})"},
        // a sandbox names what its security context set, the rest as null
        {R"({"type":"app_appeared","app_id":"a","size":[1,1],"dialog":true,"client_frame":true,)"
         R"("owner":{"pid":-5,"uid":0,"gid":0,"pidfd_inode":7,"sandbox":{"engine":"flatpak"}},"frame":3})",
         R"({"type":"app_appeared","app_id":"a","title":null,"desktop_id":null,"size":[1.0,1.0],"dialog":true,)"
         R"("client_frame":true,"owner":{"pid":-5,"uid":0,"gid":0,"pidfd_inode":7,)"
         R"("sandbox":{"engine":"flatpak","app_id":null,"instance_id":null}},"frame":3})"},
    });
}

// Desktop state messages. A display without mode or transform comes back with mode [0,0] and
// transform normal, and display position, size and scale stay integers, unlike window sizes. Null
// optionals such as accent_color, the tray icon and the wallpaper lockscreen are dropped on
// write-back rather than written as null.
TEST(HostMessageReading, DesktopStateMessages) {
    // portal_requests always writes capturing, even as [], yet drops an empty shortcuts list and a
    // wallpaper object with nothing set. In shell_config the input order b,a,B,a comes back as
    // B,a,b with a=30. options is compared as an escaped string, so its inner JSON is never
    // reordered.
    expect_outcomes({
        {R"({"type":"displays","displays":[{"name":"DP-1","position":[-1920,0],"size":[1920,1080],"scale":1}]})",
         R"({"type":"displays","displays":[{"name":"DP-1","position":[-1920,0],"size":[1920,1080],"scale":1,)"
         R"("mode":[0,0],"transform":"normal"}]})"},
        {R"({"type":"displays","displays":[{"name":"DP-1","position":[0,0],"size":[1,1],"scale":2,"mode":[1,1],)"
         R"("transform":"rotate-90"}]})",
         R"({"type":"displays","displays":[{"name":"DP-1","position":[0,0],"size":[1,1],"scale":2,"mode":[1,1],)"
         R"("transform":"rotate-90"}]})"},
        {R"({"type":"appearance","high_contrast":false,"reduced_motion":true,"accent_color":null})",
         R"({"type":"appearance","high_contrast":false,"reduced_motion":true})"},
        {R"({"type":"tray","items":[{"id":"i","title":"t","bus":":1.2","item_is_menu":false,"icon":null}]})",
         R"({"type":"tray","items":[{"id":"i","title":"t","bus":":1.2","item_is_menu":false}]})"},
        {R"({"type":"notifications","items":[{"id":1,"app_name":"a","summary":"s","body":"b","urgency":"low",)"
         R"("actions":[],"clickable":false,"time":5}]})",
         R"({"type":"notifications","items":[{"id":1,"app_name":"a","summary":"s","body":"b","urgency":"low",)"
         R"("actions":[],"clickable":false,"time":5}]})"},
        {R"({"type":"portal_requests","items":[]})", R"({"type":"portal_requests","items":[],"capturing":[]})"},
        {R"({"type":"portal_requests","items":[],"shortcuts":[],"wallpaper":{}})",
         R"({"type":"portal_requests","items":[],"capturing":[]})"},
        {R"({"type":"portal_requests","items":[],"wallpaper":{"background":"file:///a.png","lockscreen":null}})",
         R"({"type":"portal_requests","items":[],"capturing":[],"wallpaper":{"background":"file:///a.png"}})"},
        // key names in byte order, a repeated name keeps its last code; options stay one string
        {R"({"type":"shell_config","keys":{"b":48,"a":1,"B":2,"a":30},"options":"{\"dock\":\"left\"}"})",
         R"({"type":"shell_config","keys":{"B":2,"a":30,"b":48},"options":"{\"dock\":\"left\"}"})"},
        {R"({"type":"found_files","query":"q","files":["/a"],"matched":500,"indexing":false})",
         R"({"type":"found_files","query":"q","files":["/a"],"matched":500,"indexing":false})"},
    });
}

// System reply, event and end messages. A kind may be given by name or by zero-based index into
// the variant lists that the error cases quote: reply kind 1 is written (read is 0), event kind 5
// is window_request, request kind 3 is unfullscreen and end kind 2 is failed. Written output
// always uses names and places id before reply.
TEST(HostMessageReading, SystemRepliesEventsAndEnds) {
    // Optional fields differ by variant. fullscreen writes display as null, while maximize has no
    // display field, so the "x" given to it is dropped without error. A reply may come as an array
    // with the kind first, as ["saved","/a"] shows. The failed end reads an error kind given as
    // the map {"other":null} and writes it back as the plain name other.
    expect_outcomes({
        {R"({"type":"system_reply","reply":{"kind":"written"},"id":4})",
         R"({"type":"system_reply","id":4,"reply":{"kind":"written"}})"},
        {R"({"type":"system_reply","id":4,"reply":{"kind":1}})",
         R"({"type":"system_reply","id":4,"reply":{"kind":"written"}})"},
        {R"({"type":"system_reply","id":4,"reply":{"size":5,"kind":"stat","file_type":"file"}})",
         R"({"type":"system_reply","id":4,"reply":{"kind":"stat","file_type":"file","size":5,"modified_ms":null}})"},
        {R"({"type":"system_reply","id":4,"reply":["saved","/a"]})",
         R"({"type":"system_reply","id":4,"reply":{"kind":"saved","path":"/a"}})"},
        {R"({"type":"system_event","id":7,"event":{"kind":"idle_warning"}})",
         R"({"type":"system_event","id":7,"event":{"kind":"idle_warning","blanks_in_ms":null}})"},
        {R"({"type":"system_event","id":2,"event":{"kind":"window_request","app_id":"app-1","request":{"kind":"fullscreen"}}})",
         R"({"type":"system_event","id":2,"event":{"kind":"window_request","app_id":"app-1","request":{"kind":"fullscreen","display":null}}})"},
        {R"({"type":"system_event","id":2,"event":{"kind":5,"app_id":"app-1","request":{"kind":"maximize","display":"x"}}})",
         R"({"type":"system_event","id":2,"event":{"kind":"window_request","app_id":"app-1","request":{"kind":"maximize"}}})"},
        {R"({"type":"system_event","id":2,"event":{"kind":"window_request","app_id":"app-1","request":{"kind":3}}})",
         R"({"type":"system_event","id":2,"event":{"kind":"window_request","app_id":"app-1","request":{"kind":"unfullscreen"}}})"},
        {R"({"type":"system_end","id":1,"end":{"kind":"exited","signal":9}})",
         R"({"type":"system_end","id":1,"end":{"kind":"exited","code":null,"signal":9}})"},
        {R"({"type":"system_end","id":1,"end":{"kind":2,"error":{"message":"m","kind":{"other":null}}}})",
         R"({"type":"system_end","id":1,"end":{"kind":"failed","error":{"kind":"other","message":"m"}}})"},
    });
}

// Portal dialogs pending in items, and sessions in capturing. Null optionals (parent_app_id,
// vendor, desk) are dropped, an unknown key such as "x" is ignored, and device keys are rewritten
// in record order, id before writable. Dialog kind 10 reads as usb, the eleventh name in the kinds
// list of ErrorPhrases.
TEST(HostMessageReading, PortalDialogsAndCaptures) {
    // head and tail wrap one dialog so that each case differs only in the request object. tail
    // closes with the empty capturing list because write-back always includes it, which lets input
    // and expected share the same ends.
    const std::string head = R"({"type":"portal_requests","items":[)";
    const std::string tail = R"(],"capturing":[]})";
    // Array bodies are read by position: the screen_cast body [true,[...],false,true,null] maps to
    // multiple, sources, region, browser_windows and desk, and the nested source type index 1
    // reads as monitor. Captured sources accept both a tagged object and a tagged array, so
    // ["browser_window","t","x"] gives id t and title x. Capturing kind 0 is remote_desktop, whose
    // body [[true,false,true],true] fills keyboard, pointer and touchscreen, then clipboard.
    expect_outcomes({
        {head + R"({"id":1,"app_id":"a","parent_app_id":null,"kind":"usb","body":{"devices":[]}})" + tail,
         head + R"({"id":1,"app_id":"a","kind":"usb","body":{"devices":[]}})" + tail},
        {head +
             R"({"body":{"devices":[{"writable":true,"id":"u","vendor":null}]},"x":[1],"kind":"usb","id":1,"app_id":"a"})" +
             tail,
         head + R"({"id":1,"app_id":"a","kind":"usb","body":{"devices":[{"id":"u","writable":true}]}})" + tail},
        {head + R"({"id":1,"app_id":"a","kind":10,"body":{"devices":[]}})" + tail,
         head + R"({"id":1,"app_id":"a","kind":"usb","body":{"devices":[]}})" + tail},
        {head +
             R"({"id":1,"app_id":"a","kind":"access","body":{"title":"t","subtitle":"s","body":"b","destructive":false}})" +
             tail,
         head +
             R"({"id":1,"app_id":"a","kind":"access","body":{"title":"t","subtitle":"s","body":"b","destructive":false}})" +
             tail},
        {head +
             R"({"id":1,"app_id":"a","kind":"file_chooser","body":{"mode":"open","title":"t","multiple":false,)"
             R"("directory":false,"filters":[],"current_filter":0,"home":"/h","files":[],"choices":[]}})" +
             tail,
         head +
             R"({"id":1,"app_id":"a","kind":"file_chooser","body":{"mode":"open","title":"t","multiple":false,)"
             R"("directory":false,"filters":[],"current_filter":0,"home":"/h","files":[],"choices":[]}})" +
             tail},
        {head +
             R"({"id":1,"app_id":"a","kind":"screen_cast","body":{"multiple":false,"sources":[],"region":false,)"
             R"("browser_windows":false,"desk":null}})" +
             tail,
         head +
             R"({"id":1,"app_id":"a","kind":"screen_cast","body":{"multiple":false,"sources":[],"region":false,)"
             R"("browser_windows":false}})" +
             tail},
        // a nested tag takes an index; a body in the array form
        {head +
             R"({"id":1,"app_id":"a","kind":"screen_cast","body":[true,[{"type":1,"name":"n","description":"d","size":[1,2]}],)"
             R"(false,true,null]})" +
             tail,
         head +
             R"({"id":1,"app_id":"a","kind":"screen_cast","body":{"multiple":true,"sources":[{"type":"monitor","name":"n",)"
             R"("description":"d","size":[1,2]}],"region":false,"browser_windows":true}})" +
             tail},
        {R"({"type":"portal_requests","items":[],"capturing":[{"kind":"screen_cast","body":{"sources":[)"
         R"({"size":[0,0],"position":[-1,-2],"type":"region"},["browser_window","t","x"]]},"id":2,"app_id":"a"}]})",
         R"({"type":"portal_requests","items":[],"capturing":[{"id":2,"app_id":"a","kind":"screen_cast","body":{"sources":[)"
         R"({"type":"region","position":[-1,-2],"size":[0,0]},{"type":"browser_window","id":"t","title":"x"}]}}]})"},
        {R"({"type":"portal_requests","items":[],"capturing":[{"id":2,"app_id":"a","kind":0,"body":[[true,false,true],true]}]})",
         R"({"type":"portal_requests","items":[],"capturing":[{"id":2,"app_id":"a","kind":"remote_desktop",)"
         R"("body":{"devices":{"keyboard":true,"pointer":false,"touchscreen":true},"clipboard":true}}]})"},
    });
}

// The error texts the record descriptions quote, in one place.
TEST(HostMessageReading, ErrorPhrases) {
    // Cursor names expected after an unknown cursor such as hand. The comparison is exact, so the
    // names, their order and the backtick quoting must track the cursor list the reader reports.
    // Adding a cursor means adding it here in the same place.
    const std::string cursors =
        "one of `none`, `default`, `context-menu`, `help`, `pointer`, `progress`, `wait`, `cell`, `crosshair`, `text`, "
        "`vertical-text`, `alias`, `copy`, `move`, `no-drop`, `not-allowed`, `grab`, `grabbing`, `e-resize`, `n-resize`, "
        "`ne-resize`, `nw-resize`, `s-resize`, `se-resize`, `sw-resize`, `w-resize`, `ew-resize`, `ns-resize`, "
        "`nesw-resize`, `nwse-resize`, `col-resize`, `row-resize`, `all-scroll`, `zoom-in`, `zoom-out`";
    // Every host message tag, in the order the reader lists them. Tags match case-sensitively, so
    // Welcome fails although welcome is listed.
    const std::string host_types =
        "one of `welcome`, `modifiers`, `app_appeared`, `app_titled`, `app_desktop_id`, `app_resized`, `popup_placed`, "
        "`app_min_size`, `app_max_size`, `app_closed`, `app_cursor`, `app_presented`, `app_suspended`, "
        "`app_transient_for`, `app_anchored`, `app_urgent`, `app_inhibits_shortcuts`, `displays`, `keymap`, "
        "`extensions`, `focus_changed`, `focus_requested`, `found_files`, `clipboard`, `theme`, `idle`, `locked`, "
        "`windows_theme`, `appearance`, `tray`, `notifications`, `shell_config`, `system_reply`, `system_event`, "
        "`system_end`, `portal_requests`";
    // The fifteen portal dialog kinds. A numeric kind is an index into this order, so 10 is usb
    // and 15 is rejected with 0 <= i < 15.
    const std::string kinds =
        "one of `access`, `app_chooser`, `file_chooser`, `inhibit`, `remote_desktop`, `input_capture`, `account`, "
        "`global_shortcuts`, `wallpaper`, `dynamic_launcher`, `usb`, `screen_cast`, `print`, `screenshot`, `pick_color`";
    // Display cases append one key and close with }]}. Transform names are exact, so both
    // rotate_90 and Rotate-90 fail. A null transform reports "string or map", so a variant may
    // also be given in map form, as the failed end's error kind was. mode, when given, must hold
    // two unsigned values. windows_theme takes its value from a field named theme, not
    // windows_theme.
    const std::string display =
        R"({"type":"displays","displays":[{"name":"d","position":[0,0],"size":[1,1],"scale":1,)";
    // An owner without pid fails on pid, though owner may omit pidfd_inode and sandbox. frame may
    // be left out but not given as null, and client_frame has no default. For app_resized size, a
    // short array reports "an array of length 2" and a long one "2 elements in sequence", so both
    // texts are pinned.
    const std::string appeared =
        R"({"type":"app_appeared","app_id":"a","size":[1,1],"dialog":false,"client_frame":false,)";
    // popup frames may be absent but not null, which fails as "a sequence", and parent is
    // required. The same absent-but-not-null rule holds further down for capturing, shortcuts and
    // wallpaper in portal_requests.
    const std::string popup =
        R"({"type":"popup_placed","app_id":"a","parent":"p","position":[0,0],"size":[1,1],"grab":false,)";
    // items opens the pending dialog list, and together with request it leaves each case to add
    // only kind and body. Dialog kinds are read by exact name, so Usb fails against the kinds
    // list.
    const std::string items = R"({"type":"portal_requests","items":[)";
    // Whole PortalRequest and Capturing entries must be objects, and a sequence is rejected,
    // though their bodies accept arrays of the length the record states: AccessDialog needs 6 and
    // FileChooserDialog 12. Capturing has three kinds, so index 3 is out of range.
    const std::string captures = R"({"type":"portal_requests","items":[],"capturing":[)";
    // A duplicate id, kind or body in a request object is an error, whereas the shell_config keys
    // map accepts a repeated name and keeps the last. A cast source given as a bare string fails
    // because its tag must come from an object or an array.
    const std::string request = R"({"id":1,"app_id":"a",)";
    // Only errors met while reading the tag, or the bare string line, carry a position: the column
    // of the last character read. In {"type":"Welcome" the closing quote is character 17, and
    // {"protocol_version":1} gives 22, the closing brace, because type is known to be missing only
    // when the object ends. The rest have none, even missing logo at top level. Integers one past
    // a range fail as invalid value (2147483648 for i32, 4294967296 for u32, 65536 for u16), while
    // 1.5 fails as invalid type.
    expect_outcomes({
        // the envelope
        {R"({"type":"Welcome","protocol_version":1})",
         "!unknown variant `Welcome`, expected " + host_types + " at line 1 column 17"},
        {R"({"protocol_version":1})", "!missing field `type` at line 1 column 22"},
        {R"({"type":0})", "!invalid type: integer `0`, expected variant identifier at line 1 column 9"},
        {R"("welcome")",
         "!invalid type: string \"welcome\", expected internally tagged enum HostMessage at line 1 column 9"},
        {R"(["focus_requested"])",
         "!invalid length 0, expected struct variant HostMessage::FocusRequested with 1 element"},
        // windows and focus
        {R"({"type":"modifiers","alt":true,"ctrl":false,"shift":false})", "!missing field `logo`"},
        {appeared + R"("owner":{"uid":1,"gid":1}})", "!missing field `pid`"},
        {R"({"type":"app_appeared","app_id":"a","size":[1,1],"dialog":false,"owner":{"pid":1,"uid":1,"gid":1}})",
         "!missing field `client_frame`"},
        {appeared + R"("owner":{"pid":1,"uid":1,"gid":1},"frame":null})", "!invalid type: null, expected u32"},
        {appeared + R"("owner":{"pid":2147483648,"uid":1,"gid":1}})",
         "!invalid value: integer `2147483648`, expected i32"},
        {popup + R"("frames":null})", "!invalid type: null, expected a sequence"},
        {R"({"type":"popup_placed","app_id":"a","position":[0,0],"size":[1,1],"grab":false})",
         "!missing field `parent`"},
        {R"({"type":"app_cursor","app_id":"a","cursor":"hand"})", "!unknown variant `hand`, expected " + cursors},
        {R"({"type":"app_cursor","app_id":"a"})", "!missing field `cursor`"},
        {R"({"type":"app_resized","app_id":"a","size":[800]})", "!invalid length 1, expected an array of length 2"},
        {R"({"type":"app_resized","app_id":"a","size":[800,600,1]})",
         "!invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"app_resized","app_id":"a","size":null})", "!invalid type: null, expected an array of length 2"},
        {R"({"type":"welcome","protocol_version":-1})", "!invalid value: integer `-1`, expected u32"},
        {R"({"type":"welcome","protocol_version":4294967296})", "!invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"welcome","protocol_version":1.5})", "!invalid type: floating point `1.5`, expected u32"},
        // desktop state
        {R"({"type":"displays"})", "!missing field `displays`"},
        {display + R"("transform":"rotate_90"}]})",
         "!unknown variant `rotate_90`, expected one of `normal`, `rotate-90`, `rotate-180`, `rotate-270`"},
        {display + R"("transform":"Rotate-90"}]})",
         "!unknown variant `Rotate-90`, expected one of `normal`, `rotate-90`, `rotate-180`, `rotate-270`"},
        {display + R"("transform":null}]})", "!invalid type: null, expected string or map"},
        {display + R"("mode":null}]})", "!invalid type: null, expected an array of length 2"},
        {display + R"("mode":[-1,0]}]})", "!invalid value: integer `-1`, expected u32"},
        {R"({"type":"displays","displays":[{"name":"d","position":[2147483648,0],"size":[1,1],"scale":1}]})",
         "!invalid value: integer `2147483648`, expected i32"},
        {R"({"type":"displays","displays":[{"name":"d","position":[0,0],"size":[1,1]}]})", "!missing field `scale`"},
        {R"({"type":"theme"})", "!missing field `theme`"},
        {R"({"type":"theme","theme":"Dark"})", "!unknown variant `Dark`, expected `dark` or `light`"},
        {R"({"type":"windows_theme","windows_theme":"dark"})", "!missing field `theme`"},
        {R"({"type":"appearance","reduced_motion":true})", "!missing field `high_contrast`"},
        {R"({"type":"appearance","high_contrast":true})", "!missing field `reduced_motion`"},
        {R"({"type":"appearance","high_contrast":true,"reduced_motion":true,"cursor":{"name":"a","size":65536}})",
         "!invalid value: integer `65536`, expected u16"},
        {R"({"type":"appearance","high_contrast":true,"reduced_motion":true,"cursor":{"name":"a","size":-1}})",
         "!invalid value: integer `-1`, expected u16"},
        {R"({"type":"tray"})", "!missing field `items`"},
        {R"({"type":"notifications","items":[{"id":1,"app_name":"a","summary":"s","body":"b","actions":[],)"
         R"("clickable":false,"time":5}]})",
         "!missing field `urgency`"},
        {R"({"type":"notifications","items":[{"id":1,"app_name":"a","summary":"s","body":"b","urgency":"urgent",)"
         R"("actions":[],"clickable":false,"time":5}]})",
         "!unknown variant `urgent`, expected one of `low`, `normal`, `critical`"},
        {R"({"type":"notifications","items":[{"id":1,"app_name":"a","summary":"s","body":"b","urgency":"low",)"
         R"("clickable":false,"time":5}]})",
         "!missing field `actions`"},
        {R"({"type":"notifications","items":[{"id":1,"app_name":"a","summary":"s","body":"b","urgency":"low",)"
         R"("actions":[],"clickable":false}]})",
         "!missing field `time`"},
        {R"({"type":"shell_config","options":"{}"})", "!missing field `keys`"},
        {R"({"type":"shell_config","keys":{}})", "!missing field `options`"},
        {R"({"type":"shell_config","keys":{"a":-30},"options":"{}"})", "!invalid value: integer `-30`, expected u32"},
        {R"({"type":"portal_requests","capturing":[]})", "!missing field `items`"},
        {R"({"type":"portal_requests","items":[],"capturing":null})", "!invalid type: null, expected a sequence"},
        {R"({"type":"portal_requests","items":[],"shortcuts":null})", "!invalid type: null, expected a sequence"},
        {R"({"type":"portal_requests","items":[],"wallpaper":null})",
         "!invalid type: null, expected struct PortalWallpaper"},
        // system replies, events and ends
        {R"({"type":"system_reply","reply":{"kind":"written"}})", "!missing field `id`"},
        {R"({"type":"system_reply","id":1})", "!missing field `reply`"},
        {R"({"type":"system_event","id":1})", "!missing field `event`"},
        {R"({"type":"system_end","id":1})", "!missing field `end`"},
        {R"({"type":"system_reply","id":1,"reply":{}})", "!missing field `kind`"},
        {R"({"type":"system_reply","id":1,"reply":{"kind":11}})",
         "!invalid value: integer `11`, expected variant index 0 <= i < 11"},
        {R"({"type":"system_reply","id":1,"reply":{"kind":"stat","file_type":"file"}})", "!missing field `size`"},
        {R"({"type":"system_reply","id":1,"reply":{"kind":"read"}})", "!missing field `data`"},
        {R"({"type":"system_reply","id":1,"reply":{"kind":"returned","body":"[]"}})", "!missing field `signature`"},
        {R"({"type":"system_reply","id":1,"reply":{"kind":"failed"}})", "!missing field `error`"},
        {R"({"type":"system_reply","id":1,"reply":{"kind":"failed","error":{"kind":"not_found"}}})",
         "!missing field `message`"},
        {R"({"type":"system_reply","id":1,"reply":{"kind":"failed","error":{"kind":"gone","message":"m"}}})",
         "!unknown variant `gone`, expected one of `not_found`, `permission_denied`, `already_exists`, "
         "`not_a_directory`, `is_a_directory`, `invalid_input`, `locked`, `dbus`, `canceled`, `compositor_gone`, `other`"},
        {R"({"type":"system_reply","id":1,"reply":{"kind":"entries","entries":[{"name":"a","file_type":"fifo"}]}})",
         "!unknown variant `fifo`, expected one of `file`, `directory`, `symlink`, `other`"},
        {R"({"type":"system_reply","id":1,"reply":{"kind":"bogus"}})",
         "!unknown variant `bogus`, expected one of `read`, `written`, `entries`, `stat`, `returned`, `started`, `saved`, "
         "`copied`, `sent`, `set`, `failed`"},
        {R"({"type":"system_event","id":1,"event":{"kind":"bogus"}})",
         "!unknown variant `bogus`, expected one of `output`, `changed`, `shell_command`, `idle_warning`, "
         "`unlock_refused`, `window_request`, `signal`"},
        {R"({"type":"system_event","id":1,"event":{"kind":"output","stream":"stdin","data":""}})",
         "!unknown variant `stdin`, expected `stdout` or `stderr`"},
        {R"({"type":"system_event","id":1,"event":{"kind":"unlock_refused","refusal":"too_soon","failures":1}})",
         "!missing field `retry_in_ms`"},
        {R"({"type":"system_event","id":1,"event":{"kind":"unlock_refused","refusal":"later","failures":1,"retry_in_ms":1}})",
         "!unknown variant `later`, expected one of `wrong_passphrase`, `unverifiable`, `too_soon`"},
        {R"({"type":"system_event","id":1,"event":{"kind":"signal","sender":"s","path":"/","interface":"i","member":"m",)"
         R"("signature":""}})",
         "!missing field `body`"},
        {R"({"type":"system_event","id":1,"event":{"kind":"window_request","app_id":"a","request":"maximize"}})",
         "!invalid type: string \"maximize\", expected internally tagged enum WindowRequest"},
        {R"({"type":"system_event","id":1,"event":{"kind":"window_request","app_id":"a","request":{"kind":"minimize"}}})",
         "!unknown variant `minimize`, expected one of `maximize`, `unmaximize`, `fullscreen`, `unfullscreen`"},
        {R"({"type":"system_event","id":1,"event":{"kind":"window_request","app_id":"a","request":{"kind":4}}})",
         "!invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {R"({"type":"system_end","id":1,"end":{"kind":"exploded"}})",
         "!unknown variant `exploded`, expected one of `exited`, `stopped`, `failed`"},
        {R"({"type":"system_end","id":1,"end":{"kind":3}})",
         "!invalid value: integer `3`, expected variant index 0 <= i < 3"},
        // portal dialogs and captures
        {items + R"({"app_id":"a","kind":"usb","body":{"devices":[]}}]})", "!missing field `id`"},
        {items + R"({"id":1,"kind":"usb","body":{"devices":[]}}]})", "!missing field `app_id`"},
        {items + request + R"("kind":"usb"}]})", "!missing field `body`"},
        {items + request + R"("body":{"devices":[]}}]})", "!missing field `kind`"},
        {items + request + R"("kind":"usb","kind":"usb","body":{"devices":[]}}]})", "!duplicate field `kind`"},
        {items + request + R"("kind":"usb","body":{"devices":[]},"body":{"devices":[]}}]})", "!duplicate field `body`"},
        {items + R"({"id":1,"id":1,"app_id":"a","kind":"usb","body":{"devices":[]}}]})", "!duplicate field `id`"},
        {items + request + R"("kind":15,"body":{}}]})",
         "!invalid value: integer `15`, expected variant index 0 <= i < 15"},
        {items + request + R"("kind":"Usb","body":{}}]})", "!unknown variant `Usb`, expected " + kinds},
        {items + R"([1,"a","usb",{"devices":[]}]]})", "!invalid type: sequence, expected struct PortalRequest"},
        {captures + R"([1,"a","input_capture",{}]]})", "!invalid type: sequence, expected struct Capturing"},
        {captures + request + R"("kind":3,"body":{}}]})",
         "!invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {captures + request + R"("kind":"remote_desktop","body":"x"}]})",
         "!invalid type: string \"x\", expected struct variant CapturingKind::RemoteDesktop"},
        {captures + request +
             R"("kind":"remote_desktop","body":{"devices":{"keyboard":true,"pointer":true},"clipboard":false}}]})",
         "!missing field `touchscreen`"},
        {items + request + R"("kind":"access","body":["t","s"]}]})",
         "!invalid length 2, expected struct AccessDialog with 6 elements"},
        {items + request + R"("kind":"access","body":{"title":"t","body":"b","destructive":true}}]})",
         "!missing field `subtitle`"},
        {items + request + R"("kind":"file_chooser","body":[]}]})",
         "!invalid length 0, expected struct FileChooserDialog with 12 elements"},
        {items + request +
             R"("kind":"file_chooser","body":{"mode":"open","title":"t","multiple":false,"directory":false,)"
             R"("filters":[],"home":"/h","choices":[]}}]})",
         "!missing field `files`"},
        {items + request +
             R"("kind":"file_chooser","body":{"mode":"Save","title":"t","multiple":false,"directory":false,)"
             R"("filters":[],"home":"/h","files":[],"choices":[]}}]})",
         "!unknown variant `Save`, expected one of `open`, `save`, `save_files`"},
        {items + request + R"("kind":"input_capture","body":[]}]})",
         "!invalid length 0, expected struct InputCaptureDialog with 1 element"},
        {items + request + R"("kind":"usb","body":[]}]})",
         "!invalid length 0, expected struct UsbDialog with 1 element"},
        {items + request + R"("kind":"screenshot","body":["data:",1,1]}]})",
         "!invalid length 3, expected struct FrozenDesk with 6 elements"},
        {items + request +
             R"("kind":"pick_color","body":{"frame":"data:","width":1,"monitors":[],"windows":[],"desk":[[0,0],[1,1]]}}]})",
         "!missing field `height`"},
        {items + request + R"("kind":"print","body":{"title":"t","printers":[["p"]],"home":"/h","pdf":{}}}]})",
         "!invalid length 2, expected struct Printer with 10 elements"},
        {items + request +
             R"("kind":"screen_cast","body":{"multiple":false,"sources":["window"],"region":false,"browser_windows":false}}]})",
         "!invalid type: string \"window\", expected internally tagged enum CastSource"},
        {items + request +
             R"("kind":"screen_cast","body":{"multiple":false,"sources":[["window","a"]],"region":false,"browser_windows":false}}]})",
         "!invalid length 1, expected struct variant CastSource::Window with 3 elements"},
        {items + request +
             R"("kind":"screen_cast","body":{"multiple":false,"sources":[["monitor"]],"region":false,"browser_windows":false}}]})",
         "!invalid length 0, expected struct variant CastSource::Monitor with 3 elements"},
        {captures + request + R"("kind":"screen_cast","body":{"sources":[["window","a"]]}}]})",
         "!invalid length 1, expected struct variant Captured::Window with 2 elements"},
        {captures + request + R"("kind":"screen_cast","body":{"sources":[["monitor"]]}}]})",
         "!invalid length 0, expected struct variant Captured::Monitor with 1 element"},
        {captures + request +
             R"("kind":"screen_cast","body":{"sources":[{"type":"region","position":[0,0],"size":[1,2,3]}]}}]})",
         "!invalid length 3, expected 2 elements in sequence"},
        {captures + request + R"("kind":"screen_cast","body":{"sources":[{"type":"screen"}]}}]})",
         "!unknown variant `screen`, expected one of `window`, `browser_window`, `monitor`, `region`"},
    });
}

}  // namespace

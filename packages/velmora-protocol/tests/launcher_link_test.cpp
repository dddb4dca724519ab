// The launcher's end of the link: desktop messages and the records nested in them as the
// launcher reads them, the portal family under its own wording, and the lines it writes.
#include "velmora/protocol/host_message_json.hpp"
#include "velmora/protocol/launcher_link.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace json = velmora::json;
using namespace velmora::protocol;

using Reader = std::string (*)(const std::string&);

// One table row. Reader is a plain function pointer, so only non-capturing functions and template
// instances such as desktop<T> or portal<T> fit in the first field.
struct LauncherLinkCase {
    // Either line, or an instance of desktop or portal for the record type under test.
    Reader read;
    std::string input;
    // A success is written JSON, which never starts with "!", so the prefix alone tells an
    // expected success from an expected error.
    std::string expected;  // the record written back, or "!" and the error
};

// Takes the whole table by reference, and the rows run in the order listed.
void launcher_link_expect_outcomes(const std::vector<LauncherLinkCase>& cases) {
    // EXPECT_EQ does not stop at a failure, so every row runs, and streaming the input names the
    // failing row in the long tables.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

// Shared by the three readers: any Result carrying a json::Error becomes one string, so rows
// compare text only.
template <class T>
std::string written_or_error(const velmora::Result<T, json::Error>& r) {
    // On failure the row's text is "!" plus the error message, with a position when the error
    // carries one.
    if (!r) return "!" + r.error().to_string();
    // On success the value is written back, so each passing row also checks the writer's filled
    // defaults, key order and number form. For example, size [800,600] comes back as
    // [800.0,600.0].
    return json::to_string(*r);
}

// Reads a whole message text in one step, so tokenizer errors (trailing characters, recursion
// limit) and record errors share one outcome string. It works on raw text, so a tag error points
// into that text. In the unknown-tag row, column 18 is the closing quote of "welcome ".
std::string line(const std::string& text) { return written_or_error(decode_host_message(text)); }

// T names a record nested in a desktop message, read on its own instead of inside a whole line.
template <class T>
std::string desktop(const std::string& text) {
    // Parsing comes first, so malformed text fails here with the parser's error before the record
    // reader sees anything.
    auto v = json::parse(text);
    // Only reached for text that is not JSON at all. Every row here holds valid JSON, so their
    // errors come from the reader.
    if (!v) return "!" + v.error().to_string();
    // The record reader gets an already parsed value, and its errors in the tables carry no line
    // and column.
    return written_or_error(read_desktop_record<T>(std::move(*v)));
}

// T names a portal-family record. The PortalFamily rows pick types such as Sandbox, Printer or
// std::vector<CastSource>.
template <class T>
std::string portal(const std::string& text) {
    auto v = json::parse(text);
    // As in desktop, a parse failure is reported before any portal rule applies.
    if (!v) return "!" + v.error().to_string();
    // Same steps as desktop, but through the portal family's reader, read_portal_record.
    return written_or_error(read_portal_record<T>(std::move(*v)));
}

// Gives levels opening brackets, then as many closing ones, so nested(3) is "[[[]]]", an empty
// array at depth 3. The recursion rows use it as the value of an unknown key, so only depth is
// tested, not content.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The accepted message tags as the reader lists them in an unknown-variant error. The expected
// strings splice this text in, so its order and punctuation must match the reader's word for word.
const std::string host_types =
    "one of `welcome`, `modifiers`, `app_appeared`, `app_titled`, `app_desktop_id`, `app_resized`, `popup_placed`, "
    "`app_min_size`, `app_max_size`, `app_closed`, `app_cursor`, `app_presented`, `app_suspended`, "
    "`app_transient_for`, `app_anchored`, `app_urgent`, `app_inhibits_shortcuts`, `displays`, `keymap`, "
    "`extensions`, `focus_changed`, `focus_requested`, `found_files`, `clipboard`, `theme`, `idle`, `locked`, "
    "`windows_theme`, `appearance`, `tray`, `notifications`, `shell_config`, `system_reply`, `system_event`, "
    "`system_end`, `portal_requests`";
// The same kind of list for a pending portal request's kind, spliced into the row for the unknown
// kind `color`. The running-capture rows spell out their own three kinds inline.
const std::string dialog_kinds =
    "one of `access`, `app_chooser`, `file_chooser`, `inhibit`, `remote_desktop`, `input_capture`, `account`, "
    "`global_shortcuts`, `wallpaper`, `dynamic_launcher`, `usb`, `screen_cast`, `print`, `screenshot`, `pick_color`";
// An owner record whose written form equals this text, so it ends both the appeared inputs and
// their expected outputs.
const std::string launcher_link_owner = R"({"pid":1,"uid":2,"gid":3,"pidfd_inode":null,"sandbox":null})";
// A desk body in array form. The ScreenCastDialog row shows it read as frame, width, height,
// monitors, windows and a rect, whose [[0,0],[1,1]] become position and size.
const std::string desk = R"(["data:",1,1,[],[],[[0,0],[1,1]]])";

// A desktop message line: the tag and the text carry positions, the body does not, and the
// body is read before whatever follows the message is looked at.
TEST(LauncherReading, DesktopMessages) {
    // Object form of app_appeared without title and desktop_id, left open after the owner so rows
    // can close it with "}" or add a key. A "frame":null key is rejected because frame is read as
    // u32. Only the array form with 7 gives a frame, written after owner.
    const std::string appeared = R"({"type":"app_appeared","app_id":"a","size":[800,600],"dialog":false,)"
                                 R"("client_frame":false,"owner":)" +
                                 launcher_link_owner;
    // The written-back form. The omitted title and desktop_id come back as null, size comes back
    // as floating point, and keys follow declaration order with type first.
    const std::string appeared_back = R"({"type":"app_appeared","app_id":"a","title":null,"desktop_id":null,)"
                                      R"("size":[800.0,600.0],"dialog":false,"client_frame":false,"owner":)" +
                                      launcher_link_owner;
    // The same message in array form: the tag, then the fields in order with explicit nulls. It is
    // left open so a row can close it or append the optional eighth field, frame.
    const std::string appeared_array = R"(["app_appeared","a",null,null,[800,600],false,false,)" + launcher_link_owner;
    // Open prefix of a request inside portal_requests. Rows append a kind by name, by single-key
    // map and by index; only the index is refused. The body is then read against that kind: a
    // screenshot rect pair holding [1] fails as a tuple of size 2, and a pick_color object without
    // desk fails.
    const std::string requests = R"({"type":"portal_requests","items":[{"id":1,"app_id":"a",)";
    // Rows finish matched with 4294967296, which is 2^32 and one past the u32 maximum, and with
    // 2.0, a whole number in float form. Both are rejected, and a found_files message without
    // query fails on that missing key.
    const std::string found = R"({"type":"found_files","query":"q","files":[],"indexing":false,"matched":)";
    // Rows finish reply in object and array forms. Unknown keys are dropped ("path" on written),
    // and a unit variant's array must have zero elements after its name. A kind of 3 is read as
    // the fourth variant, stat, with modified_ms filled in as null.
    const std::string reply = R"({"type":"system_reply","id":1,"reply":)";
    // Rows finish event. With seven variants, index 7 is out of range and -1 is not taken as an
    // identifier at all. A stream given as {"stderr":{}} is read as stderr, and a refusal map with
    // two keys is rejected.
    const std::string event = R"({"type":"system_event","id":1,"event":)";
    // An object may list its keys in any order. Unknown keys are skipped (the idle row with "x"),
    // while a repeated key fails. The array form is the tag then the fields, and its reported
    // length counts the elements after the tag, so ["welcome",1,2] reports 2. Whitespace around
    // the value is skipped. The body is read before trailing text is checked, so a missing field
    // wins over the stray "x". In the recursion rows the 31-character prefix puts the 127th
    // bracket at column 158, where the limit trips, while 126 brackets pass.
    launcher_link_expect_outcomes({
        // the envelope
        {line, R"({"protocol_version":1,"type":"welcome"})", R"({"type":"welcome","protocol_version":1})"},
        {line, " \t\r\n[\"welcome\",4294967295]\n ", R"({"type":"welcome","protocol_version":4294967295})"},
        {line, R"(["welcome"])", "!invalid length 0, expected struct variant HostMessage::Welcome with 1 element"},
        {line, R"(["welcome",1,2])", "!invalid length 2, expected 1 element in sequence"},
        {line, "[]", "!missing field `type` at line 1 column 2"},
        {line, R"({"type":"welcome","protocol_version":1,"type":"welcome"})",
         "!duplicate field `type` at line 1 column 45"},
        {line, R"({"type":"welcome ","protocol_version":1})",
         "!unknown variant `welcome `, expected " + host_types + " at line 1 column 18"},
        {line, "null", "!invalid type: null, expected internally tagged enum HostMessage at line 1 column 4"},
        {line, "true", "!invalid type: boolean `true`, expected internally tagged enum HostMessage at line 1 column 4"},
        {line, R"({"type":"welcome"}x)", "!missing field `protocol_version`"},
        {line, R"({"type":"welcome","protocol_version":1}x)", "!trailing characters at line 1 column 40"},
        // an unknown tag fails as soon as it is read, before the broken rest
        {line, R"({"type":"lock","x":tru)", "!unknown variant `lock`, expected " + host_types + " at line 1 column 14"},
        {line, R"({"type":"idle","idle":true,"x":)" + nested(126) + "}", R"({"type":"idle","idle":true})"},
        {line, R"({"type":"idle","idle":true,"x":)" + nested(127) + "}",
         "!recursion limit exceeded at line 1 column 158"},
        {line, R"({"type":"welcome","protocol_version":1e3})", "!invalid type: floating point `1000.0`, expected u32"},
        {line, R"({"type":"welcome","protocol_version":"1"})", "!invalid type: string \"1\", expected u32"},
        {line, R"({"type":"modifiers","alt":1,"ctrl":true,"shift":true,"logo":true})",
         "!invalid type: integer `1`, expected a boolean"},
        {line, R"({"type":"modifiers"})", "!missing field `alt`"},
        // app state, displays, focus, search
        {line, R"(["focus_changed"])",
         "!invalid length 0, expected struct variant HostMessage::FocusChanged with 1 element"},
        {line, R"(["focus_changed",null])", R"({"type":"focus_changed","app_id":null})"},
        {line, R"({"type":"focus_changed","app_id":""})", R"({"type":"focus_changed","app_id":""})"},
        {line, R"({"type":"app_suspended","app_id":"a"})", "!missing field `suspended`"},
        {line, R"({"type":"app_inhibits_shortcuts","app_id":"a","inhibits_shortcuts":true})",
         "!missing field `inhibits`"},
        {line, found + "4294967296}", "!invalid value: integer `4294967296`, expected u32"},
        {line, found + "2.0}", "!invalid type: floating point `2.0`, expected u32"},
        {line, R"({"type":"found_files","files":[],"indexing":false})", "!missing field `query`"},
        {line, R"({"type":"clipboard","entries":{}})", "!invalid type: map, expected a sequence"},
        {line, R"({"type":"extensions","web_store":[],"unpacked":[1]})",
         "!invalid type: integer `1`, expected a string"},
        {line, R"({"type":"keymap","keymap":null})", "!invalid type: null, expected a string"},
        // windows and popups
        {line, appeared + "}", appeared_back + "}"},
        {line, appeared + R"(,"frame":null})", "!invalid type: null, expected u32"},
        {line, R"({"type":"app_appeared","app_id":"a","size":[800],"dialog":false})",
         "!invalid length 1, expected an array of length 2"},
        {line, appeared_array + "]", appeared_back + "}"},
        {line, appeared_array + ",7]", appeared_back + R"(,"frame":7})"},
        {line, appeared_array + ",7,8]", "!invalid length 9, expected 8 elements in sequence"},
        {line, R"(["app_appeared","a",null])",
         "!invalid length 2, expected struct variant HostMessage::AppAppeared with 8 elements"},
        {line, R"(["popup_placed","p","a",[0,0],[1,1],true])",
         R"({"type":"popup_placed","app_id":"p","parent":"a","position":[0.0,0.0],"size":[1.0,1.0],"grab":true})"},
        {line,
         R"({"type":"popup_placed","app_id":"p","parent":"a","position":[0,0],"size":[1,1],"grab":true,"frames":null})",
         "!invalid type: null, expected a sequence"},
        {line, R"({"type":"app_desktop_id","app_id":"a","desktop_id":null})", "!invalid type: null, expected a string"},
        {line, R"({"type":"app_closed","app_id":"a","app_id":1})", "!duplicate field `app_id`"},
        // theme, tray, system, portal
        {line, R"(["portal_requests",[]])", R"({"type":"portal_requests","items":[],"capturing":[]})"},
        {line, R"(["portal_requests"])",
         "!invalid length 0, expected struct variant HostMessage::PortalRequests with 4 elements"},
        {line, R"({"type":"portal_requests","capturing":[],"shortcuts":[],"wallpaper":{}})", "!missing field `items`"},
        {line, R"({"type":"portal_requests","items":[],"wallpaper":null})",
         "!invalid type: null, expected struct PortalWallpaper"},
        {line, R"({"type":"idle","idle":0})", "!invalid type: integer `0`, expected a boolean"},
        {line, R"({"type":"system_reply","id":-1,"reply":{"kind":"sent"}})",
         "!invalid value: integer `-1`, expected u32"},
        {line,
         R"({"type":"appearance","high_contrast":true,"reduced_motion":false,"cursor":{"name":"c","size":65536}})",
         "!invalid value: integer `65536`, expected u16"},
        {line, R"(["appearance",null,true,false])",
         R"({"type":"appearance","high_contrast":true,"reduced_motion":false})"},
        {line, R"(["appearance"])", "!invalid length 1, expected struct Appearance with 4 elements"},
        {line, R"({"type":"appearance","high_contrast":true,"reduced_motion":false,"cursor":null})",
         R"({"type":"appearance","high_contrast":true,"reduced_motion":false})"},
        // the kind of a dialog or a capture is a name, never an index
        {line, requests + R"("kind":{"usb":null},"body":{"devices":[]}}]})",
         R"({"type":"portal_requests","items":[{"id":1,"app_id":"a","kind":"usb","body":{"devices":[]}}],"capturing":[]})"},
        {line, requests + R"("kind":10,"body":{"devices":[]}}]})",
         "!invalid type: integer `10`, expected string or map"},
        {line, requests + R"("kind":"screenshot","body":["data:",1,1,[],[],[[0,0],[1]]]}]})",
         "!invalid length 1, expected a tuple of size 2"},
        {line,
         requests +
             R"("kind":"pick_color","body":{"frame":"data:","width":1,"height":1,"monitors":[],"windows":[]}}]})",
         "!missing field `desk`"},
        {line,
         R"({"type":"portal_requests","items":[],"capturing":[{"id":1,"app_id":"a","kind":"input_capture",)"
         R"("body":[[true,true,true]]}]})",
         "!invalid type: sequence, expected struct variant CapturingKind::InputCapture"},
        // system replies, events and ends
        {line, reply + R"({"kind":"written","path":"/a"}})",
         R"({"type":"system_reply","id":1,"reply":{"kind":"written"}})"},
        {line, reply + R"(["written",1]})", "!invalid length 1, expected 0 elements in sequence"},
        {line, reply + R"({"kind":3,"file_type":"file","size":1}})",
         R"({"type":"system_reply","id":1,"reply":{"kind":"stat","file_type":"file","size":1,"modified_ms":null}})"},
        {line, reply + R"(["stat","file",1]})",
         "!invalid length 2, expected struct variant SystemReply::Stat with 3 elements"},
        {line, reply + R"({"kind":"Stat"}})",
         "!unknown variant `Stat`, expected one of `read`, `written`, `entries`, `stat`, `returned`, `started`, "
         "`saved`, `copied`, `sent`, `set`, `failed`"},
        {line, reply + R"({"kind":"stat","file_type":"file","size":1.5}})",
         "!invalid type: floating point `1.5`, expected u64"},
        {line, reply + R"({"kind":"failed","error":{"kind":8,"message":""}}})",
         "!invalid type: integer `8`, expected string or map"},
        {line, reply + R"({"kind":"failed","error":[{"canceled":null},""]}})",
         R"({"type":"system_reply","id":1,"reply":{"kind":"failed","error":{"kind":"canceled","message":""}}})"},
        {line, reply + R"({"kind":"entries","entries":[["n","symlink"],{"name":"m"}]}})", "!missing field `file_type`"},
        {line, reply + R"("sent"})", "!invalid type: string \"sent\", expected internally tagged enum SystemReply"},
        {line, R"({"type":"system_end","id":1,"end":{"kind":"exited","code":2147483648}})",
         "!invalid value: integer `2147483648`, expected i32"},
        {line, event + R"({"kind":"unlock_refused","refusal":{"too_soon":1},"failures":1,"retry_in_ms":1}})",
         "!invalid type: integer `1`, expected unit"},
        {line,
         event + R"({"kind":"unlock_refused","refusal":{"too_soon":null,"unverifiable":null},"failures":1,)"
                 R"("retry_in_ms":1}})",
         "!invalid value: map, expected map with a single key"},
        {line, event + R"({"kind":7}})", "!invalid value: integer `7`, expected variant index 0 <= i < 7"},
        {line, event + R"({"kind":-1}})", "!invalid type: integer `-1`, expected variant identifier"},
        {line, event + R"(["output","stdout"]})",
         "!invalid length 1, expected struct variant SystemEvent::Output with 2 elements"},
        {line, event + R"({"kind":"output","stream":{"stderr":{}},"data":"!"}})",
         R"({"type":"system_event","id":1,"event":{"kind":"output","stream":"stderr","data":"!"}})"},
        {line, event + R"({"kind":"window_request","app_id":"a","request":["fullscreen"]}})",
         "!invalid length 0, expected struct variant WindowRequest::Fullscreen with 1 element"},
        {line, event + R"({"kind":"changed","paths":"/a"}})", "!missing field `path`"},
        // records nested in messages, on their own
        {desktop<std::vector<DisplayInfo>>, R"([["d",[-1,0],[1,1],2]])",
         R"([{"name":"d","position":[-1,0],"size":[1,1],"scale":2,"mode":[0,0],"transform":"normal"}])"},
        {desktop<std::vector<DisplayInfo>>, R"([["d",[0,0],[1,1],2,[5,6]]])",
         R"([{"name":"d","position":[0,0],"size":[1,1],"scale":2,"mode":[5,6],"transform":"normal"}])"},
        {desktop<std::vector<DisplayInfo>>, R"([["d",[0,0],[1,1]]])",
         "!invalid length 3, expected struct DisplayInfo with 6 elements"},
        {desktop<std::vector<DisplayInfo>>, R"([{"name":"d","position":[0],"size":[1,1],"scale":1}])",
         "!invalid length 1, expected an array of length 2"},
        {desktop<std::vector<DisplayInfo>>, R"([{"name":"d","position":[0,0],"size":[-1,1],"scale":1}])",
         "!invalid value: integer `-1`, expected u32"},
        {desktop<DeskRect>, R"({"position":[-5,0],"size":[-1,2]})", R"({"position":[-5,0],"size":[-1,2]})"},
        {desktop<std::vector<TrayItem>>, R"([["i","t"]])",
         "!invalid length 3, expected struct TrayItem with 6 elements"},
        {desktop<std::vector<TrayItem>>, R"([{"id":"i","title":"t","bus":"b","icon":null}])",
         "!missing field `item_is_menu`"},
        {desktop<std::vector<Notification>>, R"([[1,"a","s","b"]])",
         "!invalid length 5, expected struct Notification with 10 elements"},
        {desktop<std::vector<Notification>>, R"([[1,"a","s","b",null,"low",[],false]])",
         "!invalid length 9, expected struct Notification with 10 elements"},
        {desktop<std::vector<Notification>>, R"([[1,"a","s","b",null,"Critical",[],false,null,5]])",
         "!unknown variant `Critical`, expected one of `low`, `normal`, `critical`"},
        {desktop<Owner>, "[-1,2,3,null]", "!invalid length 4, expected struct Owner with 5 elements"},
        {desktop<Owner>, R"({"pid":1,"uid":-2,"gid":3})", "!invalid value: integer `-2`, expected u32"},
        {desktop<CursorShape>, R"("none")", R"("none")"},
        {desktop<std::vector<AppFrame>>, "{}", "!invalid type: map, expected a sequence"},
    });
}

// The portal family's own readers: rule for rule, the error forms and the array forms.
TEST(LauncherReading, PortalFamily) {
    using Requests = std::vector<PortalRequest>;
    using Captures = std::vector<Capturing>;
    // Open prefix of a portal request; rows add kind and body. The row with keys in reverse order
    // is written back as id, app_id, kind, body, and a null parent_app_id is dropped from the
    // written form. A kind given as {"access":{}} is written as the plain name access.
    const std::string request = R"({"id":1,"app_id":"a",)";
    // Object form of an access dialog. It is also the expected output for the array
    // ["t","s","b",null,null,true], whose two nulls are optional keys left out when written.
    const std::string access = R"({"title":"t","subtitle":"s","body":"b","destructive":true})";
    // Open prefix of a running capture. In rows where body comes before kind, the body is still
    // read as the named kind. An array-form body is rejected for remote_desktop.
    const std::string capture = R"({"id":2,"app_id":"a",)";
    // A printer in array form with ten elements. Written back, the null second element disappears.
    // The row that swaps the closing bracket for ",0]" makes eleven elements, one too many.
    const std::string printer = R"(["p",null,[],[],[],[],[],1,false,{"copies":1,"pages":[]}])";
    // Errors from a parsed value carry no position. A unit-like enum is read from its name or from
    // a one-key map whose value is null or {}. So {"access":true} fails with "expected unit", and
    // maps with two keys or none fail too. Names match exactly, so "App", "Both" and "Color" are
    // unknown. A tagged variant such as CastSource is also read by index: 1 is monitor, and 2 is
    // out of range for two variants. A PortalRequest or Capturing must be an object, and an array
    // is rejected.
    launcher_link_expect_outcomes({
        // the forms of the found value and of each error
        {portal<Requests>, "null", "!invalid type: unit value, expected a sequence"},
        {portal<Requests>, "{}", "!invalid type: map, expected a sequence"},
        {portal<Requests>, "[[1]]", "!invalid type: sequence, expected struct PortalRequest"},
        {portal<Requests>, "[" + request + R"("kind":"usb","body":{"devices":[{"id":"u","writable":"true"}]}}])",
         "!invalid type: string \"true\", expected a boolean"},
        {portal<Requests>, R"([{"id":4294967296,"app_id":"a"}])", "!invalid value: integer `4294967296`, expected u32"},
        {portal<Requests>, R"([{"id":7.0,"app_id":"a"}])", "!invalid type: floating point `7.0`, expected u32"},
        {portal<Requests>, R"([{"id":-1,"app_id":"a"}])", "!invalid value: integer `-1`, expected u32"},
        {portal<Requests>, R"([{"id":true,"app_id":"a"}])", "!invalid type: boolean `true`, expected u32"},
        {portal<Requests>, R"([{"id":1,"id":1,"app_id":"a"}])", "!duplicate field `id`"},
        {portal<Requests>, R"([{"x":1,"x":[[[]]],"kind":"usb","body":{"devices":[]}}])", "!missing field `id`"},
        {portal<LauncherType>, R"("App")", "!unknown variant `App`, expected `application` or `webapp`"},
        {portal<std::vector<Inhibited>>, R"(["logout",{"suspend":null},{"user_switch":{}}])",
         R"(["logout","suspend","user_switch"])"},
        {portal<std::vector<Inhibited>>, "[0]", "!invalid type: integer `0`, expected string or map"},
        {portal<FileChooserMode>, R"({"save_files":[]})", "!invalid type: sequence, expected unit"},
        {portal<FileChooserMode>, "{}", "!invalid value: map, expected map with a single key"},
        {portal<FileChooserMode>, "null", "!invalid type: unit value, expected string or map"},
        {portal<WallpaperTarget>, R"("Both")",
         "!unknown variant `Both`, expected one of `background`, `lockscreen`, `both`"},
        // requests: own keys first, then the kind by name, then its body
        {portal<Requests>, "[" + std::string(R"({"body":)") + access + R"(,"kind":{"access":{}},"app_id":"a","id":1}])",
         R"([{"id":1,"app_id":"a","kind":"access","body":)" + access + "}]"},
        {portal<Requests>, "[" + request + R"("kind":{"access":true},"body":)" + access + "}]",
         "!invalid type: boolean `true`, expected unit"},
        {portal<Requests>, "[" + request + R"("kind":0,"body":)" + access + "}]",
         "!invalid type: integer `0`, expected string or map"},
        {portal<Requests>, "[" + request + R"("kind":"pick_color"}])", "!missing field `body`"},
        {portal<Requests>, "[" + request + R"("x":1}])", "!missing field `kind`"},
        {portal<Requests>, R"([{"id":1,"body":{}}])", "!missing field `app_id`"},
        {portal<Requests>, "[" + request + R"("kind":"color","body":{}}])",
         "!unknown variant `color`, expected " + dialog_kinds},
        {portal<Requests>, "[" + request + R"("parent_app_id":null,"kind":"usb","body":[[]]}])",
         R"([{"id":1,"app_id":"a","kind":"usb","body":{"devices":[]}}])"},
        {portal<Sandbox>, R"([null,"a",null])", R"({"engine":null,"app_id":"a","instance_id":null})"},
        {portal<Sandbox>, R"([null,"a"])", "!invalid length 2, expected struct Sandbox with 3 elements"},
        {portal<Sandbox>, "[null,null,null,null]", "!invalid length 4, expected 3 elements in sequence"},
        {portal<Sandbox>, "{}", R"({"engine":null,"app_id":null,"instance_id":null})"},
        // dialog bodies: an array may end early at optional keys only
        {portal<AccessDialog>, R"(["t","s","b",null,null,true])", access},
        {portal<AccessDialog>, R"(["t","s","b",null,null])",
         "!invalid length 5, expected struct AccessDialog with 6 elements"},
        {portal<AccessDialog>, R"(["t","s","b"])", "!invalid length 5, expected struct AccessDialog with 6 elements"},
        {portal<AccessDialog>, R"(["t","s"])", "!invalid length 2, expected struct AccessDialog with 6 elements"},
        {portal<AccessDialog>, R"({"Title":"t","subtitle":"s","body":"b","destructive":true})",
         "!missing field `title`"},
        {portal<AppChooserDialog>, R"([["x"]])", R"({"choices":["x"]})"},
        {portal<AccountDialog>, "[]", "!invalid length 1, expected struct AccountDialog with 3 elements"},
        {portal<AccountDialog>, "{}", "!missing field `name`"},
        {portal<InputCaptureDialog>, "[[true,true,true],true]", "!invalid length 2, expected 1 element in sequence"},
        {portal<RemoteDesktopDialog>, R"({"devices":[true,false,true],"note":{"a":[1]},"clipboard":"true"})",
         "!invalid type: string \"true\", expected a boolean"},
        {portal<RemoteDesktopDialog>, R"({"devices":[true,false],"clipboard":true})",
         "!invalid length 2, expected struct Devices with 3 elements"},
        {portal<WallpaperDialog>, R"("/a.png")", "!invalid type: string \"/a.png\", expected struct WallpaperDialog"},
        {portal<FileChooserDialog>, R"({"title":"t","multiple":false,"directory":false,"filters":[],"home":"/"})",
         "!missing field `mode`"},
        {portal<FileChooserDialog>, R"({"mode":"open","mode":"open"})", "!duplicate field `mode`"},
        {portal<ScreenCastDialog>, "[false,[],true,false]",
         R"({"multiple":false,"sources":[],"region":true,"browser_windows":false})"},
        {portal<ScreenCastDialog>, "[false,[],true,false," + desk + "]",
         R"({"multiple":false,"sources":[],"region":true,"browser_windows":false,"desk":{"frame":"data:","width":1,)"
         R"("height":1,"monitors":[],"windows":[],"desk":{"position":[0,0],"size":[1,1]}}})"},
        // chooser, shortcut, device, wallpaper and appearance records
        {portal<std::vector<FileFilter>>, R"([["Text"]])",
         "!invalid length 1, expected struct FileFilter with 2 elements"},
        {portal<std::vector<FileFilter>>, R"([["Text",[],1]])", "!invalid length 3, expected 2 elements in sequence"},
        {portal<std::vector<FileFilter>>, R"(["Text"])", "!invalid type: string \"Text\", expected struct FileFilter"},
        {portal<std::vector<FileChoice>>, R"([{"id":"c","label":"l"}])", "!missing field `options`"},
        {portal<std::vector<ProposedShortcut>>, R"([["m","Mute"]])", R"([{"id":"m","description":"Mute"}])"},
        {portal<std::vector<ProposedShortcut>>, R"([["m"]])",
         "!invalid length 1, expected struct ProposedShortcut with 3 elements"},
        {portal<std::vector<ProposedShortcut>>, R"([{"id":"m","description":"d","trigger":null,"trigger":null}])",
         "!duplicate field `trigger`"},
        {portal<std::vector<UsbDevice>>, R"([["u",null]])",
         "!invalid length 3, expected struct UsbDevice with 4 elements"},
        {portal<PortalWallpaper>, R"(["/a.png"])", R"({"background":"/a.png"})"},
        {portal<PortalWallpaper>, "[null,null,null]", "!invalid length 3, expected 2 elements in sequence"},
        {portal<Appearance>, "[]", "!invalid length 1, expected struct Appearance with 4 elements"},
        {portal<FileType>, R"({"symlink":null})", R"("symlink")"},
        // cast sources, running captures and their sources, screenshot records, streams
        {portal<std::vector<CastSource>>, R"([{"name":"n","size":[1,2],"description":"d","type":1}])",
         R"([{"type":"monitor","name":"n","description":"d","size":[1,2]}])"},
        {portal<std::vector<CastSource>>, R"([{"type":2}])",
         "!invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {portal<std::vector<CastSource>>, R"([{"type":null}])",
         "!invalid type: unit value, expected variant identifier"},
        {portal<std::vector<CastSource>>, R"([{"type":1.5}])",
         "!invalid type: floating point `1.5`, expected variant identifier"},
        {portal<std::vector<CastSource>>, R"([{"type":"Window"}])",
         "!unknown variant `Window`, expected `window` or `monitor`"},
        {portal<std::vector<CastSource>>, R"([{"type":"window","type":"window"}])", "!duplicate field `type`"},
        {portal<std::vector<CastSource>>, R"([{"id":"i","title":"t","app_id":"a"}])", "!missing field `type`"},
        {portal<std::vector<CastSource>>, "[[]]", "!missing field `type`"},
        {portal<std::vector<CastSource>>, R"([["window","i","t"]])",
         "!invalid length 2, expected struct variant CastSource::Window with 3 elements"},
        {portal<std::vector<CastSource>>, R"([["monitor","n","d",[1,2],0]])",
         "!invalid length 4, expected 3 elements in sequence"},
        {portal<std::vector<CastSource>>, R"([{"type":"window","id":"i","title":"t","app_id":null}])",
         "!invalid type: unit value, expected a string"},
        {portal<std::vector<CastSource>>, R"([["monitor","n","d",{}]])",
         "!invalid type: map, expected a tuple of size 2"},
        {portal<std::vector<CastSource>>, R"([["monitor","n","d",[1,2,3]]])",
         "!invalid length 3, expected 2 elements in sequence"},
        {portal<std::vector<CastSource>>, R"([["monitor","n","d",[2147483648,1]]])",
         "!invalid value: integer `2147483648`, expected i32"},
        {portal<std::vector<CastSource>>, R"(["window"])",
         "!invalid type: string \"window\", expected internally tagged enum CastSource"},
        {portal<Captures>, "[" + capture + R"("body":{"sources":[["monitor","m",1]]},"kind":"screen_cast"}])",
         "!invalid length 2, expected 1 element in sequence"},
        {portal<Captures>, "[" + capture + R"("body":{"sources":[{"type":"region"}]},"kind":"screen_cast"}])",
         "!missing field `position`"},
        {portal<Captures>, "[" + capture + R"("kind":"screen_cast","body":{}}])", "!missing field `sources`"},
        {portal<Captures>, "[" + capture + R"("kind":"remote_desktop","body":{"devices":[true,true,true]}}])",
         "!missing field `clipboard`"},
        {portal<Captures>, "[" + capture + R"("kind":"remote_desktop","body":[[true,true,true],true]}])",
         "!invalid type: sequence, expected struct variant CapturingKind::RemoteDesktop"},
        {portal<Captures>, "[" + capture + R"("kind":{"input_capture":null},"body":{"devices":[1,1,1]}}])",
         "!invalid type: integer `1`, expected a boolean"},
        {portal<Captures>, "[" + capture + R"("kind":"casting","body":{}}])",
         "!unknown variant `casting`, expected one of `remote_desktop`, `input_capture`, `screen_cast`"},
        {portal<Captures>, R"([[2,"a","screen_cast",{"sources":[]}]])",
         "!invalid type: sequence, expected struct Capturing"},
        {portal<Captures>, R"([{"id":2,"body":{}}])", "!missing field `app_id`"},
        {portal<std::vector<ShotArea>>, R"([["m","d",[0,0,1,1]]])",
         R"([{"name":"m","description":"d","area":{"x":0,"y":0,"width":1,"height":1}}])"},
        {portal<std::vector<ShotArea>>, R"([{"name":"m","description":"d"}])", "!missing field `area`"},
        {portal<std::vector<ShotArea>>, R"([["m","d",[0,0,1]]])",
         "!invalid length 3, expected struct ShotRect with 4 elements"},
        {portal<std::vector<ShotWindow>>, R"([["i","t"]])",
         "!invalid length 2, expected struct ShotWindow with 3 elements"},
        {portal<Stream>, R"({"stderr":null})", R"("stderr")"},
        {portal<Stream>, R"({"stdout":null,"stderr":null})", "!invalid value: map, expected map with a single key"},
        {portal<Stream>, R"("STDOUT")", "!unknown variant `STDOUT`, expected `stdout` or `stderr`"},
        // printers and print settings
        {portal<Printer>, printer,
         R"({"name":"p","media":[],"sides":[],"color_modes":[],"orientations":[],"qualities":[],"copies_max":1,)"
         R"("page_ranges":false,"initial":{"copies":1,"pages":[]}})"},
        {portal<Printer>, R"(["p"])", "!invalid length 2, expected struct Printer with 10 elements"},
        {portal<Printer>, "[]", "!invalid length 0, expected struct Printer with 10 elements"},
        {portal<Printer>, printer.substr(0, printer.size() - 1) + ",0]",
         "!invalid length 11, expected 10 elements in sequence"},
        {portal<Printer>, R"({"name":"p","sides":[],"color_modes":[],"orientations":[]})", "!missing field `media`"},
        {portal<Printer>, R"({"sides":[],"sides":[]})", "!duplicate field `sides`"},
        {portal<Printer>, R"({"name":"p","page_ranges":null})", "!invalid type: unit value, expected a boolean"},
        {portal<Printer>, R"({"name":"p","media":["A4"]})", "!invalid type: string \"A4\", expected struct Media"},
        {portal<std::vector<Sides>>, R"(["one_sided",{"two_sided_long_edge":null},{"two_sided_short_edge":{}}])",
         R"(["one_sided","two_sided_long_edge","two_sided_short_edge"])"},
        {portal<std::vector<ColorMode>>, R"(["Color"])", "!unknown variant `Color`, expected `color` or `monochrome`"},
        {portal<Orientation>, R"("up")",
         "!unknown variant `up`, expected one of `portrait`, `landscape`, `reverse_landscape`, `reverse_portrait`"},
        {portal<PrintOptions>, "[]", "!invalid length 1, expected struct PrintOptions with 7 elements"},
        {portal<PrintOptions>, "[null,2]", "!invalid length 6, expected struct PrintOptions with 7 elements"},
        {portal<PrintOptions>, R"(["A4",2,"one_sided",null,null,"high",[[1,2]]])",
         R"({"media":"A4","copies":2,"sides":"one_sided","quality":"high","pages":[{"first":1,"last":2}]})"},
        {portal<PrintDialog>, R"({"title":"t","printers":[)" + printer + R"(],"home":"/","pdf":["pdf"]})",
         "!invalid length 2, expected struct Printer with 10 elements"},
    });
}

// The two lines the launcher ever sends, and the writing rules they show.
TEST(LauncherWriting, ChromeMessageLines) {
    using R = SystemRequest;
    // Wraps each request in a system_request message with id 1, so the lines below differ only in
    // the request body, and each ends in one newline. Taking R by value lets each row pass a
    // temporary straight through with std::move.
    auto request = [](R r) { return chrome_message_line(ChromeMessage::SystemRequest{1, std::move(r)}); };
    // An absent file is written as null, not left out. With a path given, the same key holds the
    // string.
    EXPECT_EQ(request(R::Screenshot{}),
              R"({"type":"system_request","id":1,"request":{"call":"screenshot","file":null}})"
              "\n");
    // The same key now holds the given path, with its slashes written unescaped.
    EXPECT_EQ(request(R::Screenshot{"/home/u/shot.png"}),
              R"({"type":"system_request","id":1,"request":{"call":"screenshot","file":"/home/u/shot.png"}})"
              "\n");
    // An empty command is written as [], not omitted.
    EXPECT_EQ(request(R::SendShell{}),
              R"({"type":"system_request","id":1,"request":{"call":"send_shell","command":[]}})"
              "\n");
    EXPECT_EQ(request(R::SendShell{{"open", "tab\tline\nquote\"back\\\x01"}}),
              "{\"type\":\"system_request\",\"id\":1,\"request\":{\"call\":\"send_shell\",\"command\":"
              "[\"open\",\"tab\\tline\\nquote\\\"back\\\\\\u0001\"]}}\n");
    // An env given as b then a is written as a then b, so key order does not follow insertion. The
    // unset cwd is written as null and stdin as false.
    EXPECT_EQ(request(R::Spawn{.argv = {"x"}, .env = {{"b", "2"}, {"a", "1"}}}),
              R"({"type":"system_request","id":1,"request":{"call":"spawn","argv":["x"],"cwd":null,)"
              R"("env":{"a":"1","b":"2"},"stdin":false}})"
              "\n");
    // 4294967297 is 2^32 + 1, and it comes out exactly, so offset keeps more than 32 bits. The
    // unset length is written as null.
    EXPECT_EQ(
        request(R::ReadFile{.path = "a", .offset = 4294967297}),
        R"({"type":"system_request","id":1,"request":{"call":"read_file","path":"a","offset":4294967297,"length":null}})"
        "\n");
    // JSON has no NaN or infinity, so both deltas are written as null, while the integer v120
    // steps pass through as given.
    EXPECT_EQ(chrome_message_line(
                  ChromeMessage::PointerAxis{"a", std::nan(""), std::numeric_limits<double>::infinity(), -120, 0}),
              R"({"type":"pointer_axis","app_id":"a","dx":null,"dy":null,"v120_x":-120,"v120_y":0})"
              "\n");
    // Only copies is set among the print options. The other settings are left out of the line, and
    // pages is written as an empty array.
    EXPECT_EQ(chrome_message_line(
                  ChromeMessage::AnswerPortalRequest{3, PortalAnswer::Print{"office", PrintOptions{.copies = 2}}}),
              R"({"type":"answer_portal_request","id":3,"answer":{"kind":"print","printer":"office",)"
              R"("options":{"copies":2,"pages":[]}}})"
              "\n");
    // A trigger of nullopt is dropped from the object, unlike the screenshot file above, which is
    // written as null.
    EXPECT_EQ(
        chrome_message_line(ChromeMessage::AnswerPortalRequest{
            3, PortalAnswer::GlobalShortcuts{{ChosenTrigger{"mute", std::nullopt}}}}),
        R"({"type":"answer_portal_request","id":3,"answer":{"kind":"global_shortcuts","triggers":[{"id":"mute"}]}})"
        "\n");
    // Unset choices are written as an empty object {}, beside the paths array as given.
    EXPECT_EQ(chrome_message_line(ChromeMessage::AnswerPortalRequest{3, PortalAnswer::FileChooser{{.paths = {"/a"}}}}),
              R"({"type":"answer_portal_request","id":3,"answer":{"kind":"file_chooser","paths":["/a"],"choices":{}}})"
              "\n");
}

}  // namespace

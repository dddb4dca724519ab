// Lines the compositor writes: byte-exact, read back equal, and plain JSON to any reader.
#include "velmora/protocol/host_message.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velmora/json.hpp"
#include "velmora/protocol/launcher_link.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace {

namespace json = velmora::json;
using namespace velmora::protocol;

struct Line {
    HostMessage message;
    std::string text;
};

Owner owner_without_sandbox() { return Owner{.pid = 4242, .uid = 1000, .gid = 1000}; }

FrozenDesk frozen_desk() {
    return FrozenDesk{
        .frame = "data:image/png;base64,iVBORw0KGgo=",
        .width = 1920,
        .height = 1080,
        .monitors = {ShotArea{.name = "DP-1", .description = "Office screen", .area = {0, 0, 1920, 1080}}},
        .windows = {ShotWindow{.id = "app-1", .title = "Notes", .app_id = "org.example.Notes"}},
        .desk = DeskRect{.position = {0, 0}, .size = {1920, 1080}},
    };
}

// The lines the record descriptions print, with concrete values where they elide them.
std::vector<Line> documented_lines() {
    return {
        {HostMessage::Welcome{1}, R"({"type":"welcome","protocol_version":1})"},
        {HostMessage::AppAppeared{.app_id = "app-1",
                                  .title = "Notes",
                                  .size = {800, 600},
                                  .client_frame = true,
                                  .owner = owner_without_sandbox(),
                                  .frame = {2}},
         R"({"type":"app_appeared","app_id":"app-1","title":"Notes","desktop_id":null,"size":[800.0,600.0],"dialog":false,)"
         R"("client_frame":true,"owner":{"pid":4242,"uid":1000,"gid":1000,"pidfd_inode":null,"sandbox":null},"frame":2})"},
        {HostMessage::PopupPlaced{.app_id = "app-2",
                                  .parent = "app-1",
                                  .position = {12, 30},
                                  .size = {200, 150},
                                  .grab = true,
                                  .frames = {AppFrame{"app-2", 1}}},
         R"({"type":"popup_placed","app_id":"app-2","parent":"app-1","position":[12.0,30.0],"size":[200.0,150.0],)"
         R"("grab":true,"frames":[{"app_id":"app-2","frame":1}]})"},
        {HostMessage::FocusChanged{}, R"({"type":"focus_changed","app_id":null})"},
        {HostMessage::Theme{Theme::Dark}, R"({"type":"theme","theme":"dark"})"},
        {HostMessage::WindowsTheme{Theme::Light}, R"({"type":"windows_theme","theme":"light"})"},
        {HostMessage::Idle{true}, R"({"type":"idle","idle":true})"},
        {HostMessage::Locked{false}, R"({"type":"locked","locked":false})"},
        {HostMessage::Extensions{}, R"({"type":"extensions","web_store":[],"unpacked":[]})"},
        {HostMessage::FoundFiles{.query = "notes", .indexing = true},
         R"({"type":"found_files","query":"notes","files":[],"matched":0,"indexing":true})"},
        {HostMessage::Clipboard{}, R"({"type":"clipboard","entries":[]})"},
        {HostMessage::Appearance{{.cursor = CursorTheme{"default", 24}}},
         R"({"type":"appearance","high_contrast":false,"reduced_motion":false,"cursor":{"name":"default","size":24}})"},
        {HostMessage::ShellConfig{.keys = {{"b", 48}, {"a", 30}}, .options = "{}"},
         R"({"type":"shell_config","keys":{"a":30,"b":48},"options":"{}"})"},
        {HostMessage::PortalRequests{}, R"({"type":"portal_requests","items":[],"capturing":[]})"},
        {HostMessage::SystemReply{4, SystemReply::Written{}},
         R"({"type":"system_reply","id":4,"reply":{"kind":"written"}})"},
        {HostMessage::SystemReply{5, SystemReply::Stat{FileType::File, 1024, std::nullopt}},
         R"({"type":"system_reply","id":5,"reply":{"kind":"stat","file_type":"file","size":1024,"modified_ms":null}})"},
        {HostMessage::SystemReply{6, SystemReply::Entries{{DirEntry{"notes", FileType::Directory}}}},
         R"({"type":"system_reply","id":6,"reply":{"kind":"entries","entries":[{"name":"notes","file_type":"directory"}]}})"},
        {HostMessage::SystemReply{9, SystemReply::Failed{{SystemErrorKind::Locked, "the desktop is locked"}}},
         R"({"type":"system_reply","id":9,"reply":{"kind":"failed","error":{"kind":"locked","message":"the desktop is locked"}}})"},
        {HostMessage::SystemEvent{7, SystemEvent::IdleWarning{}},
         R"({"type":"system_event","id":7,"event":{"kind":"idle_warning","blanks_in_ms":null}})"},
        {HostMessage::SystemEvent{8, SystemEvent::UnlockRefused{UnlockRefusal::TooSoon, 3, 5000}},
         R"({"type":"system_event","id":8,"event":{"kind":"unlock_refused","refusal":"too_soon","failures":3,"retry_in_ms":5000}})"},
        {HostMessage::SystemEvent{2, SystemEvent::WindowRequest{"app-3", WindowRequest::Unmaximize{}}},
         R"({"type":"system_event","id":2,"event":{"kind":"window_request","app_id":"app-3","request":{"kind":"unmaximize"}}})"},
        {HostMessage::SystemEnd{7, SystemEnd::Stopped{}}, R"({"type":"system_end","id":7,"end":{"kind":"stopped"}})"},
        {HostMessage::SystemEnd{3, SystemEnd::Exited{0, std::nullopt}},
         R"({"type":"system_end","id":3,"end":{"kind":"exited","code":0,"signal":null}})"},
        {HostMessage::SystemEnd{3, SystemEnd::Exited{std::nullopt, 9}},
         R"({"type":"system_end","id":3,"end":{"kind":"exited","code":null,"signal":9}})"},
        {HostMessage::SystemEvent{2, SystemEvent::WindowRequest{"app-3", WindowRequest::Fullscreen{}}},
         R"({"type":"system_event","id":2,"event":{"kind":"window_request","app_id":"app-3","request":{"kind":"fullscreen","display":null}}})"},
        {HostMessage::PortalRequests{
             .items = {PortalRequest{
                 .id = 4,
                 .app_id = "org.example.Viewer",
                 .kind = PortalKind::AppChooser{{.choices = {"org.example.Editor"}, .content_type = "text/plain"}}}},
             .capturing = {Capturing{.id = 9,
                                     .app_id = "org.example.Meeting",
                                     .kind = CapturingKind::ScreenCast{{Captured::Monitor{"DP-1"}}}},
                           Capturing{.id = 10,
                                     .app_id = "org.example.Game",
                                     .kind = CapturingKind::InputCapture{{true, true, false}}}},
             .wallpaper = {.background = "file:///home/u/sea.png"}},
         R"({"type":"portal_requests","items":[{"id":4,"app_id":"org.example.Viewer","kind":"app_chooser",)"
         R"("body":{"choices":["org.example.Editor"],"content_type":"text/plain"}}],)"
         R"("capturing":[{"id":9,"app_id":"org.example.Meeting","kind":"screen_cast","body":{"sources":[{"type":"monitor","name":"DP-1"}]}},)"
         R"({"id":10,"app_id":"org.example.Game","kind":"input_capture","body":{"devices":{"keyboard":true,"pointer":true,"touchscreen":false}}}],)"
         R"("wallpaper":{"background":"file:///home/u/sea.png"}})"},
        {HostMessage::PortalRequests{
             .items = {PortalRequest{.id = 1,
                                     .app_id = "org.example.Meeting",
                                     .parent_app_id = "app-5",
                                     .kind =
                                         PortalKind::ScreenCast{
                                             {.multiple = true,
                                              .sources = {CastSource::Monitor{"DP-1", "Office screen", {1920, 1080}},
                                                          CastSource::Window{"app-1", "Notes", "org.example.Notes"}}}}},
                       PortalRequest{.id = 2,
                                     .app_id = "org.example.Files",
                                     .kind = PortalKind::Access{{"Delete?", "All files", "Gone for good", std::nullopt,
                                                                 std::nullopt, true}}}}},
         R"({"type":"portal_requests","items":[{"id":1,"app_id":"org.example.Meeting","parent_app_id":"app-5","kind":"screen_cast",)"
         R"("body":{"multiple":true,"sources":[{"type":"monitor","name":"DP-1","description":"Office screen","size":[1920,1080]},)"
         R"({"type":"window","id":"app-1","title":"Notes","app_id":"org.example.Notes"}],"region":false,"browser_windows":false}},)"
         R"({"id":2,"app_id":"org.example.Files","kind":"access","body":{"title":"Delete?","subtitle":"All files",)"
         R"("body":"Gone for good","destructive":true}}],"capturing":[]})"},
    };
}

Printer office_printer() {
    return Printer{.name = "office",
                   .description = "Second floor",
                   .media = {Media{"iso_a4_210x297mm", "A4"}},
                   .sides = {Sides::OneSided, Sides::TwoSidedLongEdge},
                   .color_modes = {ColorMode::Monochrome},
                   .orientations = {Orientation::Portrait, Orientation::Landscape},
                   .qualities = {PrintQuality::Normal},
                   .copies_max = 99,
                   .page_ranges = true,
                   .initial = PrintOptions{.media = "iso_a4_210x297mm", .copies = 1, .sides = Sides::OneSided}};
}

// At least one message of every variant, every nested reply, event, end, dialog kind, capture
// kind and source; coverage is checked below so the table cannot silently shrink.
std::vector<HostMessage> every_variant() {
    Owner sandboxed{.pid = -1,
                    .uid = 4294967295u,
                    .gid = 0,
                    .pidfd_inode = 18446744073709551615ull,
                    .sandbox = Sandbox{.engine = "flatpak", .app_id = "org.example.Notes", .instance_id = "1234"}};
    return {
        HostMessage::Welcome{1},
        HostMessage::Modifiers{.alt = true, .shift = true},
        HostMessage::AppAppeared{.app_id = "app-1",
                                 .title = "Notes \xE2\x80\x94 \"draft\"\t\x1b",
                                 .desktop_id = "org.example.Notes",
                                 .size = {1024.5, 0},
                                 .dialog = true,
                                 .owner = sandboxed},
        HostMessage::AppTitled{"app-1", std::nullopt},
        HostMessage::AppDesktopId{"app-1", "org.example.Notes"},
        HostMessage::AppResized{"app-1", {1e300, 1.5e-7}},
        HostMessage::PopupPlaced{.app_id = "app-2", .parent = "app-1", .position = {-4, 0.25}, .size = {1, 1}},
        HostMessage::AppMinSize{"app-1", {300, 200}},
        HostMessage::AppMaxSize{"app-1", {300, 0}},
        HostMessage::AppClosed{"app-1"},
        HostMessage::AppCursor{"app-1", CursorShape::NwseResize},
        HostMessage::AppPresented{"app-1"},
        HostMessage::AppSuspended{"app-1", true},
        HostMessage::AppTransientFor{"app-2", "app-1"},
        HostMessage::AppAnchored{"app-1", "top-left"},
        HostMessage::AppUrgent{"app-1", true},
        HostMessage::AppInhibitsShortcuts{"app-1", true},
        HostMessage::Displays{
            {DisplayInfo{"DP-1", {-1920, 0}, {1920, 1080}, 1, {3840, 2160}, DisplayTransform::Rotate270},
             DisplayInfo{"HDMI-A-1", {0, 0}, {2560, 1440}, 2}}},
        HostMessage::Keymap{"xkb_keymap {\n};\n"},
        HostMessage::Extensions{{"abcdefghijklmnop"}, {"/home/u/ext"}},
        HostMessage::FocusChanged{"app-1"},
        HostMessage::FocusRequested{"app-1"},
        HostMessage::FoundFiles{"n\xC3\xB6tes", {"/home/u/notes.txt"}, 500, false},
        HostMessage::Clipboard{{ClipboardEntry{1, "hello"}, ClipboardEntry{4294967295u, "an image, 20 by 10"}}},
        HostMessage::Theme{Theme::Light},
        HostMessage::Idle{false},
        HostMessage::Locked{true},
        HostMessage::WindowsTheme{Theme::Dark},
        HostMessage::Appearance{{.accent_color = "#3584e4",
                                 .high_contrast = true,
                                 .reduced_motion = true,
                                 .cursor = CursorTheme{"Adwaita", 65535}}},
        HostMessage::Tray{{TrayItem{"sni-1", "Mail", "data:image/png;base64,AA==", ":1.42", "/Menu", false},
                           TrayItem{.id = "sni-2", .title = "Chat", .bus = ":1.43", .item_is_menu = true}}},
        HostMessage::Notifications{{Notification{.id = 7,
                                                 .app_name = "Mail",
                                                 .summary = "New mail",
                                                 .body = "From a friend",
                                                 .icon = "data:image/png;base64,AA==",
                                                 .urgency = Urgency::Critical,
                                                 .actions = {NotificationAction{"reply", "Reply"}},
                                                 .clickable = true,
                                                 .timeout_ms = 5000,
                                                 .time = 1700000000000}}},
        HostMessage::ShellConfig{{{"Return", 28}, {"a", 30}}, R"({"dock":{"side":"left"}})"},
        HostMessage::SystemReply{1, SystemReply::Read{"aGVsbG8="}},
        HostMessage::SystemReply{2, SystemReply::Written{}},
        HostMessage::SystemReply{
            3, SystemReply::Entries{{DirEntry{"a", FileType::File}, DirEntry{"b", FileType::Symlink}}}},
        HostMessage::SystemReply{4, SystemReply::Stat{FileType::Other, 18446744073709551615ull, 1700000000000}},
        HostMessage::SystemReply{5, SystemReply::Returned{"s", R"(["org.example"])"}},
        HostMessage::SystemReply{6, SystemReply::Started{}},
        HostMessage::SystemReply{7, SystemReply::Saved{"/home/u/shot.png"}},
        HostMessage::SystemReply{8, SystemReply::Copied{}},
        HostMessage::SystemReply{9, SystemReply::Sent{}},
        HostMessage::SystemReply{10, SystemReply::Set{}},
        HostMessage::SystemReply{11, SystemReply::Failed{{SystemErrorKind::CompositorGone, "the compositor is gone"}}},
        HostMessage::SystemEvent{1, SystemEvent::Output{Stream::Stderr, "b29wcw=="}},
        HostMessage::SystemEvent{2, SystemEvent::Changed{"/home/u/notes"}},
        HostMessage::SystemEvent{3, SystemEvent::ShellCommand{{"open", "launcher"}}},
        HostMessage::SystemEvent{4, SystemEvent::IdleWarning{30000}},
        HostMessage::SystemEvent{5, SystemEvent::UnlockRefused{UnlockRefusal::WrongPassphrase, 1, 0}},
        HostMessage::SystemEvent{6, SystemEvent::WindowRequest{"app-1", WindowRequest::Maximize{}}},
        HostMessage::SystemEvent{6, SystemEvent::WindowRequest{"app-1", WindowRequest::Unmaximize{}}},
        HostMessage::SystemEvent{6, SystemEvent::WindowRequest{"app-1", WindowRequest::Fullscreen{"HDMI-A-1"}}},
        HostMessage::SystemEvent{6, SystemEvent::WindowRequest{"app-1", WindowRequest::Unfullscreen{}}},
        HostMessage::SystemEvent{
            7, SystemEvent::Signal{":1.5", "/org/example", "org.example.Iface", "Changed", "u", "[3]"}},
        HostMessage::SystemEnd{1, SystemEnd::Exited{-1, std::nullopt}},
        HostMessage::SystemEnd{2, SystemEnd::Stopped{}},
        HostMessage::SystemEnd{3, SystemEnd::Failed{{SystemErrorKind::Dbus, "the match was refused"}}},
        HostMessage::PortalRequests{
            .items =
                {
                    PortalRequest{
                        1, "org.a", "app-1",
                        PortalKind::Access{{"Allow?", "Camera", "It wants the camera", "Allow", "Deny", false}}},
                    PortalRequest{
                        2, "org.a", std::nullopt,
                        PortalKind::AppChooser{{{"org.x", "org.y"}, "org.x", "text/plain", "file:///a", "a.txt"}}},
                    PortalRequest{
                        3, "org.a", std::nullopt,
                        PortalKind::FileChooser{
                            {.mode = FileChooserMode::SaveFiles,
                             .title = "Save",
                             .accept_label = "_Save",
                             .multiple = true,
                             .directory = false,
                             .filters = {FileFilter{"Text", {"txt", "md"}}},
                             .current_filter = 0,
                             .current_folder = "/home/u",
                             .home = "/home/u",
                             .current_name = "a.txt",
                             .files = {"a.txt", "b.txt"},
                             .choices = {FileChoice{"enc", "Encoding", {FileChoiceOption{"utf8", "UTF-8"}}, "utf8"}}}}},
                    PortalRequest{
                        4, "org.a", std::nullopt,
                        PortalKind::Inhibit{
                            {{Inhibited::Logout, Inhibited::UserSwitch, Inhibited::Suspend}, "burning a disc"}}},
                    PortalRequest{5, "org.a", std::nullopt, PortalKind::RemoteDesktop{{{true, false, true}, true}}},
                    PortalRequest{6, "org.a", std::nullopt, PortalKind::InputCapture{{{false, true, false}}}},
                    PortalRequest{
                        7, "org.a", std::nullopt,
                        PortalKind::Account{{"to greet you", "Ada", "data:image/png;base64,AA=="}}},
                    PortalRequest{
                        8, "org.a", std::nullopt,
                        PortalKind::GlobalShortcuts{{{ProposedShortcut{"mute", "Mute", "<Super>m"},
                                                      ProposedShortcut{"talk", "Push to talk", std::nullopt}},
                                                     {TakenChord{"<Super>l", "org.lock"}}}}},
                    PortalRequest{
                        9, "org.a", std::nullopt,
                        PortalKind::Wallpaper{{"/home/u/sea.png", WallpaperTarget::Lockscreen}}},
                    PortalRequest{
                        10, "org.a", std::nullopt,
                        PortalKind::DynamicLauncher{{"Notes", "data:image/png;base64,AA==", LauncherType::Webapp,
                                                     "https://notes.example", true}}},
                    PortalRequest{
                        11, "org.a", std::nullopt,
                        PortalKind::Usb{{{UsbDevice{"usb-1", "Example Corp", "Key", true}, UsbDevice{.id = "usb-2"}}}}},
                    PortalRequest{
                        12, "org.a", std::nullopt,
                        PortalKind::ScreenCast{{.multiple = false,
                                                .sources = {CastSource::Window{"app-1", "Notes", "org.example.Notes"},
                                                            CastSource::Monitor{"DP-2", "", {-1, 0}}},
                                                .region =
                                                    true,
                                                .browser_windows = true,
                                                .desk = frozen_desk()}}},
                    PortalRequest{
                        13, "org.a", std::nullopt,
                        PortalKind::Print{{.title = "Print",
                                           .accept_label = "_Print",
                                           .printers = {office_printer()},
                                           .printer = "office",
                                           .home = "/home/u",
                                           .pdf = Printer{.name = "pdf", .copies_max = 1}}}},
                    PortalRequest{14, "org.a", std::nullopt, PortalKind::Screenshot{frozen_desk()}},
                    PortalRequest{15, "org.a", std::nullopt, PortalKind::PickColor{frozen_desk()}},
                },
            .capturing =
                {
                    Capturing{16, "org.a", CapturingKind::RemoteDesktop{{true, true, true}, false}},
                    Capturing{17, "org.a", CapturingKind::InputCapture{{true, false, false}}},
                    Capturing{18, "org.a",
                              CapturingKind::ScreenCast{
                                  {Captured::Window{"app-1", "Notes"}, Captured::BrowserWindow{"tab-3", "News"},
                                   Captured::Monitor{"DP-1"}, Captured::Region{{-100, -50}, {640, 480}}}}},
                },
            .shortcuts = {BoundShortcut{1, "org.a", "<Super>m"}},
            .wallpaper = {.background = "file:///a.png", .lockscreen = "file:///b.png"},
        },
    };
}

std::string written(const HostMessage& m) { return json::to_string(m); }

template <class T>
constexpr std::size_t variants = std::variant_size_v<json::VariantBase<T>>;

TEST(HostMessageLines, DocumentedLinesAreWrittenExactlyAndReadBack) {
    for (const auto& [message, text] : documented_lines()) {
        EXPECT_EQ(written(message), text);
        auto back = json::read<HostMessage>(text);
        ASSERT_TRUE(back.ok()) << text << ": " << back.error().to_string();
        EXPECT_EQ(*back, message) << text;
    }
}

TEST(HostMessageLines, EveryVariantRoundTrips) {
    std::bitset<variants<HostMessage>> messages;
    std::bitset<variants<SystemReply>> replies;
    std::bitset<variants<SystemEvent>> events;
    std::bitset<variants<SystemEnd>> ends;
    std::bitset<variants<WindowRequest>> window_requests;
    std::bitset<variants<PortalKind>> dialogs;
    std::bitset<variants<CapturingKind>> captures;
    std::bitset<variants<CastSource>> cast_sources;
    std::bitset<variants<Captured>> captured;
    for (const HostMessage& m : every_variant()) {
        const std::string text = written(m);
        auto back = json::read<HostMessage>(text);
        ASSERT_TRUE(back.ok()) << text << ": " << back.error().to_string();
        EXPECT_EQ(*back, m) << text;
        EXPECT_EQ(written(*back), text);
        // The launcher reads under stricter rules; what the compositor writes passes them.
        auto launcher = decode_host_message(text);
        ASSERT_TRUE(launcher.ok()) << text << ": " << launcher.error().to_string();
        EXPECT_EQ(*launcher, m) << text;

        messages.set(m.index());
        if (const auto* r = std::get_if<HostMessage::SystemReply>(&m)) replies.set(r->reply.index());
        if (const auto* e = std::get_if<HostMessage::SystemEvent>(&m)) {
            events.set(e->event.index());
            if (const auto* w = std::get_if<SystemEvent::WindowRequest>(&e->event))
                window_requests.set(w->request.index());
        }
        if (const auto* e = std::get_if<HostMessage::SystemEnd>(&m)) ends.set(e->end.index());
        if (const auto* p = std::get_if<HostMessage::PortalRequests>(&m)) {
            for (const auto& item : p->items) {
                dialogs.set(item.kind.index());
                if (const auto* cast = std::get_if<PortalKind::ScreenCast>(&item.kind))
                    for (const auto& s : cast->body.sources) cast_sources.set(s.index());
            }
            for (const auto& c : p->capturing) {
                captures.set(c.kind.index());
                if (const auto* cast = std::get_if<CapturingKind::ScreenCast>(&c.kind))
                    for (const auto& s : cast->sources) captured.set(s.index());
            }
        }
    }
    EXPECT_TRUE(messages.all()) << messages;
    EXPECT_TRUE(replies.all()) << replies;
    EXPECT_TRUE(events.all()) << events;
    EXPECT_TRUE(ends.all()) << ends;
    EXPECT_TRUE(window_requests.all()) << window_requests;
    EXPECT_TRUE(dialogs.all()) << dialogs;
    EXPECT_TRUE(captures.all()) << captures;
    EXPECT_TRUE(cast_sources.all()) << cast_sources;
    EXPECT_TRUE(captured.all()) << captured;
}

struct FileCloser {
    void operator()(std::FILE* f) const { pclose(f); }
};

// Another JSON implementation must take every line as it stands.
TEST(HostMessageLines, NodeParsesEveryWrittenLine) {
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    std::string path = (std::filesystem::temp_directory_path() / "velmora-host-lines-XXXXXX").string();
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    close(fd);
    struct Remove {
        std::string path;
        ~Remove() { std::remove(path.c_str()); }
    } remove_after{path};
    std::size_t count = 0;
    {
        std::ofstream out(path, std::ios::binary);
        for (const auto& line : documented_lines()) out << written(line.message) << '\n', ++count;
        for (const auto& m : every_variant()) out << written(m) << '\n', ++count;
    }
    const std::string script =
        "const lines = require('fs').readFileSync(process.argv[1], 'utf8').split('\\n').filter(l => l.length);"
        "let parsed = 0; for (const l of lines) { try { JSON.parse(l); parsed++; } catch (e) { console.log('refused: ' + l); } }"
        "console.log(parsed);";
    const std::string command = "node -e \"" + script + "\" '" + path + "' 2>&1";
    std::unique_ptr<std::FILE, FileCloser> pipe(popen(command.c_str(), "r"));
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    EXPECT_EQ(output, std::to_string(count) + "\n");
}

}  // namespace

// The running compositor with the real front end, its home and state folders holding a FIFO
// (first run) or a link out of the folder (second run) at every name the desktop once used for
// a temporary file: each write still lands where it belongs, no portal interface stops
// answering, a bound chord still reaches its application at once, the outside file stays as it
// was, no saved grant is lost and no thread is left waiting on what was planted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "casting/pipewire_daemon.hpp"
#include "portals/cast_desktop.hpp"
#include "support/process_usage.hpp"
#include "support/real_clients.hpp"
#include "velmora/testing/instrumented.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::compositor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using Entries = std::vector<std::tuple<std::string, VariantMap>>;

// A wait on what was planted never ends; anything else is quick, however loaded the machine.
constexpr auto answered_within = velmora::testing::at_once;
// Every link planted in the second run points at the outside file, which holds this text. The file
// is compared with it after all the calls, so any write that followed a link would show up as a
// change.
constexpr const char* outside_text = "keep me";
// This grant is in place before the compositor starts. After cast_and_keep rewrites the grants
// file, the token below must still be found in it, so that rewrite has to carry this entry along.
constexpr const char* kept_cast_grants = R"({"0123456789abcdef0123456789abcdef":[{"type":"monitor","name":"velmora-0"}]})";
// This is looked up as a plain substring of the grants file at the end, so it must stay equal to
// the key in kept_cast_grants.
constexpr const char* kept_cast_token = "0123456789abcdef0123456789abcdef";
// This is looked up as a plain substring of remote-desktop.json at the end, so it must stay equal
// to the key in kept_remote_grants.
constexpr const char* kept_remote_token = "fedcba9876543210fedcba9876543210";
constexpr const char* kept_remote_grants =
    R"({"fedcba9876543210fedcba9876543210":{"app_id":"org.example.Kept","clipboard":false,)"
    R"("devices":{"keyboard":true,"pointer":false,"touchscreen":false}}})";

// A Fifo is a named pipe that nothing reads, so opening it for writing without O_NONBLOCK blocks
// until a reader appears. A LinkOut is a symlink to the outside file.
enum class Plant { Fifo, LinkOut };

// One file the desktop writes, and the call that makes it write.
struct Row {
    // This is also the SCOPED_TRACE label, so a failure names the row.
    const char* name;
    // Where the desktop once put its temporary, under the test's folder; %p is the compositor's pid.
    std::string planted;
    // The file the call replaces, under the test's folder; none when nothing is to be written.
    std::string target;
    // None when the desktop writes it at start.
    std::function<void(CastDesktop&)> call;
    // Which runs plant this row.
    std::vector<Plant> runs = {Plant::Fifo, Plant::LinkOut};
};

// Only the first %p is replaced before the path is resolved under the folder. For example,
// "home/note.txt.velmora-%p-7" with pid 4242 becomes "home/note.txt.velmora-4242-7".
std::string under(const TempFolder& folder, std::string relative, pid_t pid) {
    if (const auto at = relative.find("%p"); at != std::string::npos) relative.replace(at, 2, std::to_string(pid));
    return folder.at(relative);
}

// Parent folders are created first, because planted names sit in folders such as
// state/velmora/wallpaper that may not exist yet.
void plant(const std::string& path, Plant kind, const std::string& outside) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (kind == Plant::Fifo) {
        // A fatal assertion returns only from plant. The failure is recorded, but the caller
        // carries on.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    } else {
        // This makes path a link to outside. It throws if anything already exists at path.
        std::filesystem::create_symlink(outside, path);
    }
}

// This creates the parent folders, then hands the text to put.
void put_in_place(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    put(path, text);
}

bool regular(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a link left at the target counts as not regular. Only a real
    // file passes.
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A call to the backend that must answer within the bound.
Result<dbus::Message, dbus::Error> promptly(dbus::Connection& client, const std::string& interface,
                                            const std::string& member, dbus::Body body,
                                            const std::string& path = portals::portal_path) {
    // The clock wraps the whole round trip. EXPECT rather than ASSERT means a late answer is
    // recorded and still returned for the caller's own checks.
    const auto began = Clock::now();
    auto answer = client.call({portals::portal_name, path, interface, member, std::move(body)});
    EXPECT_LT(Clock::now() - began, answered_within) << interface << "." << member;
    return answer;
}

// Every interface the backend serves, and Settings through the front end, answer at once.
void every_interface_answers(CastDesktop& desk) {
    // GetAll on each name shows the backend's bus side still serves every interface after the
    // writes, not just the ones the rows touched.
    for (const char* name : {"Settings", "Access", "AppChooser", "Inhibit", "FileChooser", "RemoteDesktop", "Clipboard",
                             "InputCapture", "Account", "Email", "Lockdown", "GlobalShortcuts", "Background",
                             "Wallpaper", "DynamicLauncher", "Usb", "ScreenCast", "Print", "Screenshot"}) {
        const std::string interface = std::string("org.freedesktop.impl.portal.") + name;
        const auto read = promptly(desk.client, "org.freedesktop.DBus.Properties", "GetAll", dbus::pack(interface));
        EXPECT_TRUE(read.ok()) << interface << ": " << (read ? "" : read.error().text());
    }
    const auto began = Clock::now();
    // This uses the public name and path, so the call passes through the front end before it
    // reaches the backend.
    const auto read = desk.client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                        "org.freedesktop.portal.Settings", "Read",
                                        dbus::pack(std::string("org.freedesktop.appearance"), std::string("color-scheme"))});
    EXPECT_TRUE(read.ok()) << (read ? "" : read.error().text());
    EXPECT_LT(Clock::now() - began, answered_within) << "Settings.Read through the front end";
    // And the Wayland side: a client's round trips are answered.
    const auto listed = Clock::now();
    // wayland-info must exit 0 within the bound, which shows the compositor's Wayland loop is
    // still answering clients.
    const Ran info = run_program({"wayland-info"}, desk.compositor.client_environment());
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_LT(Clock::now() - listed, answered_within) << "wayland-info";
}

// The next answer of the system bridge under this id.
std::optional<std::string> bridge_answer(ChromePage& page, std::uint32_t id) {
    // The trailing comma keeps one id from matching a longer one. For id 7 the tag is
    // {"type":"system_reply","id":7, so a reply for id 70 does not start with it.
    const std::string tag = R"({"type":"system_reply","id":)" + std::to_string(id) + ",";
    // This waits up to 20 s for a matching line and gives nullopt if none comes.
    return line_of(
        page, "system_reply", [&](const std::string& line) { return line.starts_with(tag); }, 20s);
}

std::optional<std::string> bridge(ChromePage& page, std::uint32_t id, const std::string& call) {
    const auto began = Clock::now();
    // The call is spliced in raw, so callers must pass well-formed JSON.
    page.say(R"({"type":"system_request","id":)" + std::to_string(id) + R"(,"request":)" + call + "}");
    auto answer = bridge_answer(page, id);
    EXPECT_LT(Clock::now() - began, answered_within) << call;
    return answer;
}

// Members are initialised in declaration order, and that order matters. kind_ is set before
// desk_'s lambda calls wanted(). outside_ exists before the lambda assigns it. frontend_ is built
// from a finished desk_.
class PlantedDesk {
public:
    PlantedDesk(Plant kind, const std::vector<Row>& rows, const PipewireDaemon& pipewire)
        : kind_(kind),
          desk_(pipewire,
                [&](const TempFolder& folder) {
                    outside_ = folder.at("outside");
                    put(outside_, outside_text);
                    // Grants kept by an earlier run, which no write may lose.
                    put_in_place(folder.at("state/velmora/screen-cast-grants.v2.json"), kept_cast_grants);
                    put_in_place(folder.at("state/velmora/remote-desktop.json"), kept_remote_grants);
                    // Planted before the start, so that what runs at start (the file index) meets them too.
                    for (const Row& row : rows)
                        if (row.planted.find("%p") == std::string::npos && wanted(row))
                            plant(under(folder, row.planted, 0), kind, outside_);
                }),
          frontend_(desk_, pipewire) {
        // What needs the compositor's pid is planted now.
        for (const Row& row : rows)
            if (row.planted.find("%p") != std::string::npos && wanted(row))
                plant(under(desk_.folder, row.planted, desk_.compositor.pid()), kind, outside_);
    }

    // A row is planted and called in this run only if its runs list names kind_. Only the
    // FIFO-write row leaves out LinkOut.
    bool wanted(const Row& row) const { return std::find(row.runs.begin(), row.runs.end(), kind_) != row.runs.end(); }
    CastDesktop& desk() { return desk_; }
    const Frontend& frontend() const { return frontend_; }
    const std::string& outside() const { return outside_; }
    // This resolves %p with the live pid, so checks use the same names that were planted.
    std::string path(const std::string& relative) const { return under(desk_.folder, relative, desk_.compositor.pid()); }

private:
    Plant kind_;
    std::string outside_;
    CastDesktop desk_;
    Frontend frontend_;
};

void enable_autostart(CastDesktop& desk) {
    const auto enabled = promptly(desk.client, "org.freedesktop.impl.portal.Background", "EnableAutostart",
                                  dbus::pack(std::string("org.example.App"), true,
                                             std::vector<std::string>{"example-app", "--hidden"}, std::uint32_t{0}));
    // The reply's boolean and the written file's contents are both checked, so a write that went
    // to the planted name instead fails here.
    ASSERT_TRUE(enabled.ok()) << enabled.error().text();
    EXPECT_TRUE(std::get<0>(*enabled->read<bool>()));
    EXPECT_NE(contents(desk.folder.at("home/.config/autostart/org.example.App.desktop")).find("example-app"),
              std::string::npos);
}

// Binds CTRL+h for org.example.App; the id the page is to press it under.
std::string bind_a_shortcut(CastDesktop& desk) {
    // One fixed session path is used, so both runs bind under the same session.
    const std::string session = "/org/freedesktop/portal/desktop/session/1_1/planted";
    const char* shortcuts = "org.freedesktop.impl.portal.GlobalShortcuts";
    EXPECT_TRUE(promptly(desk.client, shortcuts, "CreateSession",
                         dbus::pack(ObjectPath{"/r/c"}, ObjectPath{session}, std::string("org.example.App"), VariantMap{}))
                    .ok());
    // BindShortcuts replies only after the dialog is answered. It runs on its own connection on
    // another thread while this thread answers the dialog. bound.get() joins it before desk can go
    // away.
    auto bound = std::async(std::launch::async, [&desk, session, shortcuts] {
        dbus::Connection own = desk.bus.connect();
        return own.call({portals::portal_name, portals::portal_path, shortcuts, "BindShortcuts",
                         dbus::pack(ObjectPath{"/r/b"}, ObjectPath{session},
                                    Entries{{"hi", VariantMap{{"description", Variant("Say hi")}}}}, std::string(""),
                                    VariantMap{})});
    });
    EXPECT_TRUE(desk.answer_the_dialog("global_shortcuts",
                                       R"({"kind":"global_shortcuts","triggers":[{"id":"hi","trigger":"CTRL+h"}]})"))
        << desk.compositor.log();
    const auto answered = bound.get();
    EXPECT_TRUE(answered.ok()) << (answered ? "" : answered.error().text());
    // This compares the whole file, so the kept choice must be the only entry.
    EXPECT_EQ(contents(desk.folder.at("state/velmora/global-shortcuts.json")), R"({"org.example.App":{"hi":"CTRL+h"}})");
    // The page lists the bound shortcut with a numeric id. The first digits after "id": are what
    // the press later sends back.
    const auto listed = line_of(*desk.page, "portal_requests",
                                [](const std::string& line) { return has(line, R"("shortcuts":[{"id":)"); }, 20s);
    std::smatch id;
    if (!listed || !std::regex_search(*listed, id, std::regex(R"("shortcuts":\[\{"id":(\d+))"))) {
        ADD_FAILURE() << "the page never heard of the bound shortcut";
        // On failure an empty id is returned, and the press message is then built with it.
        return {};
    }
    return id[1].str();
}

// A cast of the monitor kept for good: its token joins the grants file.
void cast_and_keep(CastDesktop& desk) {
    const std::string session = "/s/cast";
    const char* cast = "org.freedesktop.impl.portal.ScreenCast";
    ASSERT_TRUE(promptly(desk.client, cast, "CreateSession",
                         dbus::pack(ObjectPath{"/r/sc"}, ObjectPath{session}, std::string("app"), VariantMap{}))
                    .ok());
    // These options are what lead Start to return restore_data and to write the grants file.
    ASSERT_TRUE(promptly(desk.client, cast, "SelectSources",
                         dbus::pack(ObjectPath{"/r/ss"}, ObjectPath{session}, std::string("app"),
                                    VariantMap{{"types", Variant(std::uint32_t{1})}, {"persist_mode", Variant(std::uint32_t{2})}}))
                    .ok());
    // Start blocks on the dialog, so it is called from another thread, as in bind_a_shortcut.
    auto started = std::async(std::launch::async, [&desk, cast, session] {
        dbus::Connection own = desk.bus.connect();
        return own.call({portals::portal_name, portals::portal_path, cast, "Start",
                         dbus::pack(ObjectPath{"/r/st"}, ObjectPath{session}, std::string("org.example.App"),
                                    std::string(""), VariantMap{})});
    });
    EXPECT_TRUE(desk.answer_the_dialog(
        "screen_cast", R"({"kind":"screen_cast","sources":[{"type":"monitor","name":"velmora-0"}]})"))
        << desk.compositor.log();
    const auto [code, results] = reply_of(started.get());
    ASSERT_EQ(code, 0u) << desk.compositor.log();
    ASSERT_TRUE(results.contains("restore_data"));
    // The third item of restore_data is a variant holding the token string. value() throws if it
    // is not a string.
    const auto token = results.at("restore_data").items()[2].as<Variant>()->as<std::string>().value();
    const std::string grants = contents(desk.folder.at("state/velmora/screen-cast-grants.v2.json"));
    EXPECT_NE(grants.find(token), std::string::npos) << grants;
    // Close is sent to the session's own object path, not the portal path.
    ASSERT_TRUE(desk.client
                    .call({portals::portal_name, session, portals::session_interface_name, "Close", {}})
                    .ok());
}

// A remote-desktop session allowed for good: its grant joins the file.
void remote_and_keep(CastDesktop& desk) {
    const char* remote = "org.freedesktop.impl.portal.RemoteDesktop";
    ASSERT_TRUE(promptly(desk.client, remote, "CreateSession",
                         dbus::pack(ObjectPath{"/r/rc"}, ObjectPath{"/s/remote"}, std::string("org.example.App"), VariantMap{}))
                    .ok());
    ASSERT_TRUE(promptly(desk.client, remote, "SelectDevices",
                         dbus::pack(ObjectPath{"/r/rs"}, ObjectPath{"/s/remote"}, std::string("org.example.App"),
                                    VariantMap{{"types", Variant(std::uint32_t{1})}, {"persist_mode", Variant(std::uint32_t{2})}}))
                    .ok());
    // This uses the same pattern as cast_and_keep: Start waits on the dialog, so it runs on its
    // own connection and thread.
    auto started = std::async(std::launch::async, [&desk, remote] {
        dbus::Connection own = desk.bus.connect();
        return own.call({portals::portal_name, portals::portal_path, remote, "Start",
                         dbus::pack(ObjectPath{"/r/rt"}, ObjectPath{"/s/remote"}, std::string("org.example.App"),
                                    std::string(""), VariantMap{})});
    });
    EXPECT_TRUE(desk.answer_the_dialog(
        "remote_desktop",
        R"({"kind":"remote_desktop","devices":{"keyboard":true,"pointer":false,"touchscreen":false},"clipboard":false})"))
        << desk.compositor.log();
    const auto [code, results] = reply_of(started.get());
    ASSERT_EQ(code, 0u) << desk.compositor.log();
    ASSERT_TRUE(results.contains("restore_data")) << desk.compositor.log();
    // The token comes from the third item of restore_data and must then appear in
    // remote-desktop.json next to the kept one.
    const auto token = results.at("restore_data").items()[2].as<Variant>()->as<std::string>().value();
    const std::string grants = contents(desk.folder.at("state/velmora/remote-desktop.json"));
    EXPECT_NE(grants.find(token), std::string::npos) << grants;
    ASSERT_TRUE(desk.client.call({portals::portal_name, "/s/remote", portals::session_interface_name, "Close", {}}).ok());
}

void set_the_wallpaper(CastDesktop& desk) {
    const std::string picture = desk.folder.at("home/sea.png");
    put(picture, "the sea");
    const auto set = promptly(desk.client, "org.freedesktop.impl.portal.Wallpaper", "SetWallpaperURI",
                              dbus::pack(ObjectPath{"/r/w"}, std::string("org.example.Photos"), std::string(""),
                                         "file://" + picture, VariantMap{}));
    ASSERT_TRUE(set.ok()) << set.error().text();
    // A response code of 0 in the reply is what counts as the wallpaper being set.
    EXPECT_EQ(std::get<0>(*set->read<std::uint32_t>()), 0u) << desk.compositor.log();
}

void shoot_the_desk(CastDesktop& desk) {
    // Request id 5 asks the page to save a shot to home/shot.png. Its row planted
    // home/shot.png.tmp.
    const auto saved = bridge(*desk.page, 5, R"({"call":"screenshot","file":")" + desk.folder.at("home/shot.png") + R"("})");
    ASSERT_TRUE(saved) << desk.compositor.log();
    EXPECT_TRUE(has(*saved, R"("kind":"saved")")) << *saved;
}

void write_through_the_bridge(CastDesktop& desk) {
    // "aGkK" is "hi\n".
    const auto written = bridge(*desk.page, 7, R"({"call":"write_file","path":"note.txt","data":"aGkK","atomic":true})");
    ASSERT_TRUE(written) << desk.compositor.log();
    EXPECT_TRUE(has(*written, R"("kind":"written")")) << *written;
    // The home file must then hold the decoded bytes exactly.
    EXPECT_EQ(contents(desk.folder.at("home/note.txt")), "hi\n");
}

void write_into_a_fifo(CastDesktop& desk) {
    // Here atomic is false and the path itself is the planted FIFO. The answer must be "failed"
    // within the bound rather than a blocked open. In the link run this row is never called.
    const auto refused = bridge(*desk.page, 8, R"({"call":"write_file","path":"pipe.txt","data":"aGkK","atomic":false})");
    ASSERT_TRUE(refused) << desk.compositor.log();
    EXPECT_TRUE(has(*refused, R"("kind":"failed")")) << *refused;
}

TEST(PlantedTemporariesProgram, NoCallWaitsOnThemNoWriteFollowsThemAndNoGrantIsLost) {
    if (!PipewireDaemon::installed()) GTEST_SKIP() << "pipewire and wireplumber are needed";
    // The shortcut row's lambda fills this, and it is read later for the press. Each run
    // overwrites it.
    std::string shortcut;
    const std::vector<Row> rows = {
        {"an autostart entry", "home/.config/autostart/org.example.App.desktop.writing",
         "home/.config/autostart/org.example.App.desktop", enable_autostart},
        {"the shortcut choices", "state/velmora/global-shortcuts.json.partial", "state/velmora/global-shortcuts.json",
         [&shortcut](CastDesktop& desk) { shortcut = bind_a_shortcut(desk); }},
        {"the screen-cast grants", "state/velmora/screen-cast-grants.v2.tmp", "state/velmora/screen-cast-grants.v2.json",
         cast_and_keep},
        {"the remote-desktop grants", "state/velmora/remote-desktop.json.tmp", "state/velmora/remote-desktop.json",
         remote_and_keep},
        {"the wallpaper record", "state/velmora/wallpaper/wallpaper.json.partial", "state/velmora/wallpaper/wallpaper.json",
         set_the_wallpaper},
        {"the shell's screenshot", "home/shot.png.tmp", "home/shot.png", shoot_the_desk},
        {"the file index", "home/.cache/velmora/file-index.writing", "home/.cache/velmora/file-index", {}},
        {"a system-bridge write", "home/note.txt.velmora-%p-7", "home/note.txt", write_through_the_bridge},
        // A FIFO the page names itself is refused at once, not waited on.
        {"a system-bridge write into a FIFO", "home/pipe.txt", "", write_into_a_fifo, {Plant::Fifo}},
    };
    // Each run gets a fresh pipewire and desktop, so plants from the FIFO run never meet the link
    // run.
    for (const Plant kind : {Plant::Fifo, Plant::LinkOut}) {
        SCOPED_TRACE(kind == Plant::Fifo ? "FIFOs planted" : "links out planted");
        PipewireDaemon pipewire;
        PlantedDesk planted(kind, rows, pipewire);
        CastDesktop& desk = planted.desk();
        ASSERT_TRUE(desk.page && desk.page->valid()) << desk.compositor.log();
        // The file index is written at start, so its planted name has already been met by this
        // point.
        EXPECT_TRUE(desk.compositor.log_shows("the home directory is indexed")) << desk.compositor.log();
        // libpipewire's own threads come with the first cast and stay for the next.
        const auto ours = [&] { return threads_not_named(desk.compositor.pid(), "pipewire"); };
        const std::uint64_t threads_before = ours();

        // The listener is set up before the rows run, so the Activated signal caused by the later
        // press cannot be missed.
        Heard activated(desk.client, rule("org.freedesktop.impl.portal.GlobalShortcuts", "Activated"));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // Rows run in listed order. The file index has no call, and rows not wanted in this
            // run are skipped.
            if (planted.wanted(row) && row.call) row.call(desk);
        }

        every_interface_answers(desk);
        // The page presses the bound chord; the application hears it at once.
        const auto pressed = Clock::now();
        // The id taken from the page's listing is spliced in as a JSON number.
        desk.page->say(R"({"type":"answer_portal_request","id":)" + shortcut + R"(,"answer":{"kind":"pressed"}})");
        EXPECT_TRUE(eventually([&] { return !activated.messages().empty(); }, 20s));
        EXPECT_LT(Clock::now() - pressed, answered_within) << "from the press to the application's Activated";

        for (const Row& row : rows) {
            if (!planted.wanted(row) || row.target.empty()) continue;
            SCOPED_TRACE(row.name);
            // The file index is written down after the walk is told of.
            EXPECT_TRUE(eventually([&] { return regular(planted.path(row.target)); })) << planted.path(row.target);
        }
        EXPECT_EQ(contents(planted.outside()), outside_text);
        EXPECT_NE(contents(planted.path("state/velmora/screen-cast-grants.v2.json")).find(kept_cast_token), std::string::npos);
        EXPECT_NE(contents(planted.path("state/velmora/remote-desktop.json")).find(kept_remote_token), std::string::npos);
        // wait_for_partner is the kernel wait where a thread sits while opening a FIFO whose other
        // end nobody has opened. No compositor thread may be found there.
        EXPECT_EQ(threads_waiting_in(desk.compositor.pid(), "wait_for_partner"), 0u);
        // The baseline thread check runs only when the build is not instrumented.
        if (!velmora::testing::instrumented) {
            EXPECT_TRUE(eventually([&] { return ours() <= threads_before; }, 20s))
                << ours() << " threads, " << threads_before << " before the calls";
        }
    }
}

}  // namespace
}  // namespace velmora::compositor::testing

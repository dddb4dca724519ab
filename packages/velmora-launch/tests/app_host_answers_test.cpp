// The app host's answer to each request against a desktop of the test's own: the control
// request it relays, the answer it makes of the response, and the refusals.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/launch/app_host/requests.hpp"

namespace velmora::launch::app_host {
namespace {

namespace rs = control::responses;

// A desktop that answers every ask with `response` and keeps what it was asked.
struct FakeDesktop {
    // Stored is the default answer; the relayed cases replace it one case at a time.
    Result<control::Response, std::string> response = control::Response(rs::Stored{});
    std::vector<std::string> asked;  // each request as its compact JSON
    // What pick_folder returns; Cancelled unless a case sets it.
    folder_chooser::Outcome picked = folder_chooser::Cancelled{};
    // Handed over as HostServices::home; nullopt plays HOME being unset in the refusal cases
    // below.
    std::optional<std::string> home;

    // The lambdas capture this, so the FakeDesktop must outlive the services it returns; answered
    // uses them only within one call.
    HostServices services() {
        HostServices s;
        s.ask_desktop = [this](const control::Request& request) {
            asked.push_back(json::to_string(request));
            return response;
        };
        s.pick_folder = [this] { return picked; };
        s.home = home;
        return s;
    }
};

// Parses the request text, runs answer with fresh services and serialises the reply. EXPECT_TRUE
// reports unparsable test input together with the request.
std::string answered(const std::string& request, FakeDesktop& desktop) {
    auto value = json::parse(request);
    EXPECT_TRUE(value) << request;
    return json::to_string(answer(*value, desktop.services()));
}

// Each case checks both directions. The one request relayed to the desktop uses control names:
// extension and device become id, and app-only fields such as id and extra are dropped. The answer
// to the app has sorted keys and the app's id copied back, or null when the request had none.
TEST(AppHostAnswers, RelayedRequestsAskTheDesktopAndAnswerWithSortedKeys) {
    struct Case {
        const char* request;
        control::Response response;
        const char* asked;
        const char* answer;
    };
    using site_permissions::Permission;
    using site_permissions::Setting;
    // Numbers relayed as doubles print with .0, so end_time 5 becomes 5.0, and NaN or infinity in
    // a response becomes null. origins:null is dropped, while an origins list is passed on.
    const std::vector<Case> cases = {
        {R"({"id":"a","type":"extensions","extra":1})",
         rs::Extensions{{{"x", "N", "d", "1", true, std::nullopt}}},
         R"({"type":"extensions"})",
         R"({"extensions":[{"description":"d","enabled":true,"id":"x","name":"N","options_url":null,"version":"1"}],"id":"a","type":"extensions"})"},
        {R"({"type":"site_permissions","id":1})",
         rs::SitePermissions{{{{Permission::Midi, Setting::Block}, {Permission::Camera, Setting::Ask}},
                              {{"https://a", Permission::Location, Setting::Allow}}}},
         R"({"type":"site_permissions"})",
         R"({"defaults":{"camera":"ask","midi":"block"},"id":1,"sites":[{"origin":"https://a","permission":"location","setting":"allow"}],"type":"site_permissions"})"},
        {R"({"type":"set_site_permission","site":{"origin":"o","permission":"midi","setting":"block"}})", rs::Stored{},
         R"({"type":"set_site_permission","site":{"origin":"o","permission":"midi","setting":"block"}})",
         R"({"id":null,"type":"stored"})"},
        {R"({"type":"uninstall_extension","extension":"e"})", rs::Uninstalled{},
         R"({"type":"uninstall_extension","id":"e"})", R"({"id":null,"type":"uninstalled"})"},
        {R"({"type":"config_extensions"})", rs::ConfigExtensions{{"a", "b"}}, R"({"type":"config_extensions"})",
         R"({"id":null,"ids":["a","b"],"type":"config_extensions"})"},
        {R"({"type":"media_devices"})", rs::MediaDevices{{{{"c", "Cam"}}, {}}}, R"({"type":"media_devices"})",
         R"({"cameras":[{"id":"c","name":"Cam"}],"id":null,"microphones":[],"type":"media_devices"})"},
        {R"({"type":"set_media_device","kind":"microphone","device":"m"})", rs::Stored{},
         R"({"type":"set_media_device","kind":"microphone","id":"m"})", R"({"id":null,"type":"stored"})"},
        {R"({"type":"set_extension_enabled","extension":"e","enabled":false})", rs::Stored{},
         R"({"type":"set_extension_enabled","id":"e","enabled":false})", R"({"id":null,"type":"stored"})"},
        {R"({"type":"open_url","url":"https://x"})", rs::Opened{}, R"({"type":"open_url","url":"https://x"})",
         R"({"id":null,"type":"opened"})"},
        {R"({"type":"history","text":"t","end_time":5,"max_results":4294967295})",
         rs::History{{{"u", "T", std::nullopt}}},
         R"({"type":"history","text":"t","end_time":5.0,"max_results":4294967295})",
         R"({"id":null,"items":[{"favicon":null,"title":"T","url":"u"}],"type":"history"})"},
        {R"({"type":"visits","url":"u"})", rs::Visits{{1.5, std::nan(""), INFINITY}}, R"({"type":"visits","url":"u"})",
         R"({"id":null,"times":[1.5,null,null],"type":"visits"})"},
        {R"({"type":"delete_history","visits":[1,2.5]})", rs::Deleted{},
         R"({"type":"delete_history","visits":[1.0,2.5]})", R"({"id":null,"type":"deleted"})"},
        {R"({"type":"clear_browsing_data","since":0,"types":["cookies"]})", rs::Cleared{},
         R"({"type":"clear_browsing_data","since":0.0,"types":["cookies"]})", R"({"id":null,"type":"cleared"})"},
        {R"({"type":"clear_browsing_data","since":0,"types":[],"origins":null})", rs::Cleared{},
         R"({"type":"clear_browsing_data","since":0.0,"types":[]})", R"({"id":null,"type":"cleared"})"},
        {R"({"type":"clear_browsing_data","since":0,"types":[],"origins":["o"]})", rs::Cleared{},
         R"({"type":"clear_browsing_data","since":0.0,"types":[],"origins":["o"]})", R"({"id":null,"type":"cleared"})"},
        {R"({"type":"site_data"})", rs::SiteData{{{"h", std::nan(""), 3}}}, R"({"type":"site_data"})",
         R"({"id":null,"sites":[{"bytes":null,"cookies":3,"host":"h"}],"type":"site_data"})"},
        {R"({"type":"clear_site_data","host":"h"})", rs::Cleared{}, R"({"type":"clear_site_data","host":"h"})",
         R"({"id":null,"type":"cleared"})"},
        {R"({"type":"load_unpacked","directory":"/ext"})", rs::LoadedUnpacked{"abc"},
         R"({"type":"load_unpacked","directory":"/ext"})", R"({"extension":"abc","id":null,"type":"loaded_unpacked"})"},
    };
    // A new desktop for each case, so asked holds only that case's request.
    for (const Case& c : cases) {
        FakeDesktop desktop;
        desktop.response = c.response;
        EXPECT_EQ(answered(c.request, desktop), c.answer) << c.request;
        EXPECT_EQ(desktop.asked, std::vector<std::string>{c.asked}) << c.request;
    }
}

// A refusal quotes the request re-serialised with sorted keys, followed by the reader's reason,
// and the desktop is never asked.
TEST(AppHostAnswers, RequestsThatAreNotKnownAreRefused) {
    struct Case {
        const char* request;
        const char* answer;
    };
    // The reasons cover an unknown type, a missing type or field, a max_results outside u32
    // (negative or fractional), and a write file other than config or shell. The id is echoed back
    // even when it is an array.
    const std::vector<Case> cases = {
        {R"({"type":"stored"})",
         R"({"id":null,"type":"refused","why":"{\"type\":\"stored\"} is not a request this host knows: unknown variant `stored`, expected one of `read`, `write`, `site_permissions`, `set_site_permission`, `load_unpacked`, `uninstall_extension`, `config_extensions`, `choose_folder`, `media_devices`, `set_media_device`, `extensions`, `set_extension_enabled`, `open_url`, `history`, `visits`, `delete_history`, `clear_browsing_data`, `site_data`, `clear_site_data`"})"},
        {R"({"id":[3],"url":"u"})",
         R"({"id":[3],"type":"refused","why":"{\"id\":[3],\"url\":\"u\"} is not a request this host knows: missing field `type`"})"},
        {R"({"type":"open_url","id":2})",
         R"({"id":2,"type":"refused","why":"{\"id\":2,\"type\":\"open_url\"} is not a request this host knows: missing field `url`"})"},
        {R"({"type":"history","text":"","end_time":0,"max_results":-1})",
         R"({"id":null,"type":"refused","why":"{\"end_time\":0,\"max_results\":-1,\"text\":\"\",\"type\":\"history\"} is not a request this host knows: invalid value: integer `-1`, expected u32"})"},
        {R"({"type":"history","text":"","end_time":0,"max_results":2.5})",
         R"({"id":null,"type":"refused","why":"{\"end_time\":0,\"max_results\":2.5,\"text\":\"\",\"type\":\"history\"} is not a request this host knows: invalid type: floating point `2.5`, expected u32"})"},
        {R"({"type":"write","file":"other","text":""})",
         R"({"id":null,"type":"refused","why":"{\"file\":\"other\",\"text\":\"\",\"type\":\"write\"} is not a request this host knows: unknown variant `other`, expected `config` or `shell`"})"},
    };
    for (const Case& c : cases) {
        FakeDesktop desktop;
        EXPECT_EQ(answered(c.request, desktop), c.answer) << c.request;
        EXPECT_TRUE(desktop.asked.empty()) << c.request;
    }
    // Not an object at all: whatever the reader says, the id is null.
    FakeDesktop desktop;
    const std::string refused = answered("[1,2]", desktop);
    EXPECT_TRUE(refused.starts_with(R"({"id":null,"type":"refused","why":"[1,2] is not a request this host knows: )"))
        << refused;
}

// A Refused from the desktop passes its reason through with the request's id. A response of the
// wrong kind for the request, and a failure to reach the desktop, both become refusals as well.
TEST(AppHostAnswers, TheDesktopsRefusalsAndSurprisesBecomeTheAppsRefusals) {
    FakeDesktop desktop;
    desktop.response = control::Response(rs::Refused{"no such extension"});
    EXPECT_EQ(answered(R"({"type":"uninstall_extension","extension":"e","id":4})", desktop),
              R"({"id":4,"type":"refused","why":"no such extension"})");
    desktop.response = control::Response(rs::Stored{});
    EXPECT_EQ(answered(R"({"type":"open_url","url":"u"})", desktop),
              R"({"id":null,"type":"refused","why":"the desktop answered Stored, which was not asked"})");
    // A failed Result plays an unreachable desktop, and its text becomes the why.
    desktop.response = fail(std::string("the desktop is out of reach"));
    EXPECT_EQ(answered(R"({"type":"extensions"})", desktop),
              R"({"id":null,"type":"refused","why":"the desktop is out of reach"})");
}

// "~" alone and "~/" paths expand against home, which keeps its trailing slash as given. Relative
// paths, ~user forms, an empty directory, and "~" with an empty home are refused without asking
// the desktop; "~" with no home at all gets its own message.
TEST(AppHostAnswers, UnpackedFoldersAreAbsoluteOrUnderHome) {
    struct Case {
        std::optional<std::string> home;
        const char* directory;
        const char* asked;  // nullptr: refused with `why`
        const char* why;
    };
    const std::vector<Case> cases = {
        {"/home/u", "~/ext", "/home/u/ext", nullptr},
        {"/home/u/", "~", "/home/u/", nullptr},
        {"/home/u", "~", "/home/u", nullptr},
        {std::nullopt, "~", nullptr, "HOME is not set, so ~ names no folder"},
        {std::nullopt, "~/ext", nullptr, "HOME is not set, so ~ names no folder"},
        {"/home/u", "~bob/ext", nullptr,
         "~bob/ext is not a folder this host can find: write an absolute path, or one under ~"},
        {"/home/u", "ext/dir", nullptr, "ext/dir is not a folder this host can find: write an absolute path, or one under ~"},
        {"/home/u", "", nullptr, " is not a folder this host can find: write an absolute path, or one under ~"},
        {"", "~/x", nullptr, "~/x is not a folder this host can find: write an absolute path, or one under ~"},
    };
    for (const Case& c : cases) {
        FakeDesktop desktop;
        desktop.home = c.home;
        desktop.response = control::Response(rs::LoadedUnpacked{"id"});
        const std::string request = json::to_string(json::Value(json::Object{
            {"type", "load_unpacked"}, {"directory", json::Value(std::string(c.directory))}}));
        const std::string got = answered(request, desktop);
        // When asked is set, the relayed directory must be the expanded one. Otherwise the answer
        // must equal the sorted refusal with a null id, and nothing may have been relayed.
        if (c.asked) {
            EXPECT_EQ(got, R"({"extension":"id","id":null,"type":"loaded_unpacked"})") << c.directory;
            EXPECT_EQ(desktop.asked, std::vector<std::string>{json::to_string(json::Value(json::Object{
                                         {"type", "load_unpacked"}, {"directory", json::Value(std::string(c.asked))}}))});
        } else {
            EXPECT_EQ(got, json::to_string(json::sorted(refusal(c.why, json::Value())))) << c.directory;
            EXPECT_TRUE(desktop.asked.empty());
        }
    }
}

// A chosen folder gives its path, and a cancel gives a null path. A chooser failure is refused
// with its own text, and a non-UTF-8 path is refused with the bad byte shown as U+FFFD.
TEST(AppHostAnswers, AChosenFolderIsItsPathOrNull) {
    struct Case {
        folder_chooser::Outcome outcome;
        const char* answer;
    };
    const std::vector<Case> cases = {
        {folder_chooser::Folder{"/tmp/My Folder"}, R"({"id":9,"path":"/tmp/My Folder","type":"folder"})"},
        {folder_chooser::Cancelled{}, R"({"id":9,"path":null,"type":"folder"})"},
        {folder_chooser::Failure{"the file chooser failed with response 2"},
         R"({"id":9,"type":"refused","why":"the file chooser failed with response 2"})"},
        {folder_chooser::Folder{"/tmp/\xff"},
         "{\"id\":9,\"type\":\"refused\",\"why\":\"the chosen folder /tmp/\xef\xbf\xbd has a name that is not UTF-8\"}"},
    };
    for (const Case& c : cases) {
        FakeDesktop desktop;
        desktop.picked = c.outcome;
        EXPECT_EQ(answered(R"({"type":"choose_folder","id":9})", desktop), c.answer);
    }
}

// Clearing browsing data gets 65 seconds, while the other two request kinds checked here get 10.
TEST(AppHostAnswers, ClearingBrowsingDataWaitsLongest) {
    EXPECT_EQ(ask_timeout(control::requests::ClearBrowsingData{}), std::chrono::seconds(65));
    EXPECT_EQ(ask_timeout(control::requests::Extensions{}), std::chrono::seconds(10));
    EXPECT_EQ(ask_timeout(control::requests::SettingsFiles{}), std::chrono::seconds(10));
}

}  // namespace
}  // namespace velmora::launch::app_host

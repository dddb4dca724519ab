// The browser-data records as the engine's replies and the control socket carry them.
#include <gtest/gtest.h>

#include "velmora/launch/command_json.hpp"

namespace velmora::launch {
namespace {

using site_permissions::SitePermission;
using site_permissions::SiteSettings;

template <class T>
std::string round_trip(std::string_view text) {
    auto r = json::read<T>(text);
    return r ? json::to_string(*r) : "error: " + r.error().message;
}

template <class T>
std::string refusal(std::string_view text) {
    auto r = json::read<T>(text);
    return r ? "read" : r.error().message;
}

TEST(BrowserData, RecordsReadAndWriteBackInTheirOwnForm) {
    struct Case {
        std::string (*run)(std::string_view);
        const char* in;
        const char* out;
    } cases[] = {
        {round_trip<SiteSettings>, R"({"defaults":{"midi":"block","camera":"ask","camera":"allow"},"sites":[]})",
         R"({"defaults":{"camera":"allow","midi":"block"},"sites":[]})"},
        {round_trip<SiteSettings>, R"({"sites":[{"setting":"ask","permission":"midi","origin":"o","x":[{}]}],"defaults":{}})",
         R"({"defaults":{},"sites":[{"origin":"o","permission":"midi","setting":"ask"}]})"},
        {round_trip<extensions::InstalledExtension>, R"({"id":"a","name":"n","description":"d","version":"1","enabled":true})",
         R"({"id":"a","name":"n","description":"d","version":"1","enabled":true,"options_url":null})"},
        {round_trip<history::HistoryItem>, R"({"url":"u","title":"t","favicon":null})", R"({"url":"u","title":"t","favicon":null})"},
        {round_trip<history::BrowsingData>, R"({"since":0,"types":[],"origins":null})", R"({"since":0.0,"types":[]})"},
        {round_trip<history::BrowsingData>, R"({"since":1.5,"types":["cookies"],"origins":[]})", R"({"since":1.5,"types":["cookies"],"origins":[]})"},
        {round_trip<site_data::SiteData>, R"({"host":"h","bytes":4096,"cookies":4294967295})", R"({"host":"h","bytes":4096.0,"cookies":4294967295})"},
        {round_trip<site_data::SiteData>, R"(["h",4096,2])", R"({"host":"h","bytes":4096.0,"cookies":2})"},
        {round_trip<media_devices::MediaDevices>, R"({"version":1,"cameras":[{"id":"c","name":"C"}],"microphones":[]})",
         R"({"cameras":[{"id":"c","name":"C"}],"microphones":[]})"},
        {round_trip<history::HistoryQuery>, R"({"text":"a","end_time":1,"max_results":3})", R"({"text":"a","end_time":1.0,"max_results":3})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

TEST(BrowserData, ReadersRefuseWithTheTextsThatReachTheClient) {
    struct Case {
        std::string (*run)(std::string_view);
        const char* in;
        const char* refusal;
    } cases[] = {
        {refusal<SitePermission>, R"({"origin":"o","permission":"geolocation","setting":"allow"})",
         "unknown variant `geolocation`, expected one of `camera`, `microphone`, `location`, `notifications`, `clipboard`, `midi`"},
        {refusal<SiteSettings>, R"({"defaults":{"geolocation":"ask"},"sites":[]})",
         "unknown variant `geolocation`, expected one of `camera`, `microphone`, `location`, `notifications`, `clipboard`, `midi`"},
        {refusal<SitePermission>, R"({"origin":"o","permission":"camera","setting":"deny"})",
         "unknown variant `deny`, expected one of `ask`, `allow`, `block`"},
        {refusal<SitePermission>, R"({"origin":"o","permission":"camera","setting":"allow","origin":"p"})", "duplicate field `origin`"},
        {refusal<SitePermission>, R"({"permission":"camera"})", "missing field `origin`"},
        {refusal<SitePermission>, "5", "invalid type: integer `5`, expected struct SitePermission"},
        {refusal<extensions::InstalledExtension>, R"({"id":"a","name":"n","description":"d","version":"1","enabled":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {refusal<site_data::SiteData>, R"({"host":"h","bytes":1,"cookies":-1})", "invalid value: integer `-1`, expected u32"},
        {refusal<site_data::SiteData>, R"({"host":"h","bytes":1,"cookies":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {refusal<site_data::SiteData>, R"({"host":"h","bytes":1,"cookies":2.5})", "invalid type: floating point `2.5`, expected u32"},
        {refusal<site_data::SiteData>, R"(["h",4096])", "invalid length 2, expected struct SiteData with 3 elements"},
        {refusal<media_devices::MediaKind>, R"("speaker")", "unknown variant `speaker`, expected `camera` or `microphone`"},
        {refusal<media_devices::MediaKind>, R"({"camera":null})", "read"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.refusal) << c.in;
}

}  // namespace
}  // namespace velmora::launch

// Reading a page's manifest link and the app its manifest describes.
#include <gtest/gtest.h>

#include "velmora/launch/web_app.hpp"

namespace velmora::launch {
namespace {

// Relative manifest links resolve against this page's folder, /docs/.
const std::string page = "https://h/docs/index.html";

// Tag and attribute names ignore case, and quotes are optional. rel is a list of words in which
// "manifest" matches in any case. Links inside comments and tags like "linkx" still count.
TEST(WebApp, FindsTheFirstManifestLinkWhateverItsSpelling) {
    struct Case {
        std::string html;
        std::string manifest;
    };
    const Case cases[] = {
        {"<LINK HREF=/app.json REL=manifest>", "https://h/app.json"},
        {"<link rel='icon' href='a.png'><link rel='manifest' href='m.json'>", "https://h/docs/m.json"},
        {"<link rel=manifest href='m.json?x=1#y'>", "https://h/docs/m.json?x=1"},
        {"<link rel=\"preload Manifest\" href=m.json>", "https://h/docs/m.json"},
        {"<linkx rel=manifest href=m.json>", "https://h/docs/m.json"},
        {"<!-- <link rel=manifest href=c.json> -->", "https://h/docs/c.json"},
        {"<link rel=manifest href=/m.json/>", "https://h/m.json/"},
        {"<link rel='manifest' href='/m.json' />", "https://h/m.json"},
        {"<link rel = manifest\nhref = \"/m json\">", "https://h/m json"},
        {"<link rel=manifest href=''>", "https://h/docs/index.html"},
    };
    for (const Case& c : cases) EXPECT_EQ(*manifest_link(c.html, page), c.manifest) << c.html;
}

TEST(WebApp, APageWithoutAUsableLinkIsNoApp) {
    const WebAppError none{WebAppError::NoManifest{page}};
    // "manifest-x" is not the word "manifest". The first manifest link decides the result even
    // when it has no href, so the later link is not used.
    for (const std::string html : {"<link rel=manifest-x href=m.json>", "<link rel='manifest'><link rel=manifest href=m>",
                                   "<p>nothing</p>"}) {
        EXPECT_EQ(manifest_link(html, page).error(), none) << html;
    }
    EXPECT_EQ(none.message(), page + " links no web app manifest, so it cannot be installed as an app");
    // A link that leads out of the web is refused, so a page cannot have a local file fetched.
    EXPECT_EQ(manifest_link("<link rel=manifest href=file:///etc/passwd>", page).error().message(),
              "file:///etc/passwd is not a web address: it should start with https:// or http://");
}

TEST(WebApp, ReadsTheNameAndTheStartOfTheSameSite) {
    const std::string manifest = "https://h/m.json";
    // name wins over short_name. start_url resolves against the manifest's address, not the
    // page's.
    auto app = web_app(R"({"short_name":"S","name":"Mail","start_url":"./mail/?a=1","icons":[]})", manifest, page);
    EXPECT_EQ(*app, (WebApp{"Mail", "https://h/mail/?a=1", std::nullopt, false}));
    EXPECT_EQ(web_app(R"({"short_name":"S"})", manifest, page)->name, "S");
    // Without a start_url, the app starts at the page that linked the manifest.
    EXPECT_EQ(web_app(R"({"short_name":"S"})", manifest, page)->start, page);
    // An empty name is still accepted.
    EXPECT_EQ(web_app(R"({"name":"","start_url":"."})", manifest, page)->start, "https://h/");

    struct Refusal {
        std::string text;
        std::string manifest;
        std::string message;
    };
    // JSON errors carry their line and column. A duplicate field, or an icon without src, is
    // refused. The start must share scheme, host and port with the linking page: a manifest on
    // another host, or http against https, is refused.
    const Refusal refusals[] = {
        {"", manifest, manifest + " is not a web app manifest: EOF while parsing a value at line 1 column 0"},
        {"<html>", manifest, manifest + " is not a web app manifest: expected value at line 1 column 1"},
        {"5", manifest, manifest + " is not a web app manifest: invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
        {R"({"name":"a","icons":[{"sizes":"1x1"}]})", manifest,
         manifest + " is not a web app manifest: missing field `src` at line 1 column 36"},
        {R"({"name":"a","name":"b"})", manifest,
         manifest + " is not a web app manifest: duplicate field `name` at line 1 column 18"},
        {R"({"start_url":"/"})", manifest, manifest + " has neither a name nor a short_name for the app"},
        {R"({"name":"a","start_url":"/"})", "https://other/m.json",
         "the manifest's start_url, https://other/, is on another site than " + page + ", which linked it"},
        {R"({"name":"a","start_url":"http://h/"})", manifest,
         "the manifest's start_url, http://h/, is on another site than " + page + ", which linked it"},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(web_app(r.text, r.manifest, page).error().message(), r.message) << r.text;
}

// An svg wins over a larger bitmap. A size of "any" wins over any numbered size, and the 'x' in a
// size may be uppercase.
TEST(WebApp, ChoosesTheLargestIconForAnyPurposeSvgFirst) {
    struct Case {
        std::string icons;
        std::optional<std::string> chosen;
        bool svg;
    };
    const Case cases[] = {
        {R"([{"src":"a.png","sizes":"512x512"},{"src":"b.svg","sizes":"16x16"}])", "https://h/b.svg", true},
        {R"([{"src":"a.png","sizes":"48x48 192x192"},{"src":"c.png","sizes":"192x96"}])", "https://h/c.png", false},
        {R"([{"src":"a.png","sizes":"any"},{"src":"c.png","sizes":"4096x4096"}])", "https://h/a.png", false},
        {R"([{"src":"a.png","sizes":"48X48"},{"src":"c.png","sizes":"x48 48x 48x48x2 -1x5 48 x 48"}])",
         "https://h/a.png", false},
        {R"([{"src":"m.png","purpose":"maskable"},{"src":"i.webp"},{"src":"i","type":"image/webp"},)"
         R"({"src":"i.php?f=x.png"}])",
         std::nullopt, false},
        {R"([{"src":"I.PNG","purpose":"maskable any"}])", "https://h/I.PNG", false},
        {R"([{"src":"i","type":"image/svg+xml"},{"src":"j.svg","purpose":"Any"}])", "https://h/i", true},
        {R"([])", std::nullopt, false},
    };
    for (const Case& c : cases) {
        auto app = web_app(R"({"name":"a","icons":)" + c.icons + "}", "https://h/m.json", page);
        ASSERT_TRUE(app.ok()) << c.icons;
        EXPECT_EQ(app->icon, c.chosen) << c.icons;
        EXPECT_EQ(app->icon_is_svg, c.svg) << c.icons;
    }
    // An icon src that leads out of the web is refused like a manifest link.
    EXPECT_EQ(web_app(R"({"name":"a","icons":[{"src":"file:///etc/passwd.png"}]})", "https://h/m.json", page)
                  .error()
                  .message(),
              "file:///etc/passwd.png is not a web address: it should start with https:// or http://");
}

}  // namespace
}  // namespace velmora::launch

// The launcher's rules for web addresses and for typed text that becomes one.
#include <gtest/gtest.h>

#include "velmora/launch/address.hpp"
#include "velmora/launch/web_address.hpp"

namespace velmora::launch {
namespace {

// Only an http or https scheme followed by "//" splits. Any other text comes back as an error
// carrying that text.
TEST(WebAddress, SplitsHttpAndHttpsOnly) {
    for (const char* text : {"ftp://h/x", "h.org", "https:/h", "file:///etc/passwd"}) {
        EXPECT_EQ(web_address::parts(text).error().text, text);
    }
    // The scheme is lowercased, the host is kept as typed, and an empty path becomes "/".
    auto upper = web_address::parts("HTTP://H");
    EXPECT_EQ(upper->scheme, "http");
    EXPECT_EQ(upper->host, "H");
    EXPECT_EQ(upper->path, "/");
    auto query = web_address::parts("https://h?x=1#y");
    EXPECT_EQ(query->host, "h");
    EXPECT_EQ(query->path, "/");
    EXPECT_EQ(query->query, "x=1");
    // A bare '?' gives an empty query. A '?' after '#' belongs to the fragment, so there is no
    // query at all.
    EXPECT_EQ(web_address::parts("https://h/a?")->query, "");
    EXPECT_EQ(web_address::parts("https://h#frag?x")->query, std::nullopt);
    // origin lowercases the scheme and the host and keeps the port.
    EXPECT_EQ(*web_address::origin("HTTPS://H:8443/a?b"), "https://h:8443");
    EXPECT_EQ(*web_address::origin("https://"), "https://");
}

// Fragments are dropped, dot segments are removed, and ".." never climbs above the root. A
// reference with its own scheme is returned unchanged, and "//" takes a new host.
TEST(WebAddress, ResolvesReferencesAsAPageDoes) {
    struct Case {
        const char* base;
        const char* reference;
        const char* result;
    };
    const std::string page = "https://H/docs/guide/intro.html?x=1#top";
    const Case cases[] = {
        {page.c_str(), "manifest.json", "https://H/docs/guide/manifest.json"},
        {page.c_str(), "../app.webmanifest", "https://H/docs/app.webmanifest"},
        {page.c_str(), "/m.json?v=2#a", "https://H/m.json?v=2"},
        {page.c_str(), "./", "https://H/docs/guide/"},
        {page.c_str(), "..", "https://H/docs/"},
        {page.c_str(), "?lang=en", "https://H/docs/guide/intro.html?lang=en"},
        {page.c_str(), "", "https://H/docs/guide/intro.html?x=1"},
        {page.c_str(), "a//b", "https://H/docs/guide/a//b"},
        {page.c_str(), "/../../x", "https://H/x"},
        {page.c_str(), "mailto:me", "mailto:me"},
        {"https://h/a?", "", "https://h/a?"},
        {"https://h/a/", "b", "https://h/a/b"},
        {"https://h/a", "b", "https://h/b"},
        {"https://h", "b", "https://h/b"},
        {"https://h/a/b", "x/.", "https://h/a/x/"},
        {"https://h/a/b", "x/..", "https://h/a/"},
        {"https://h/a/b", ".", "https://h/a/"},
        {"https://h/manifest.json", "..", "https://h/"},
        {"https://h/manifest.json", "./", "https://h/"},
        {"https://h/a/b", "../../../x", "https://h/x"},
        {"http://h/a", "//o/p?q#f", "http://o/p?q"},
        {"http://h/a", "/", "http://h/"},
        {"https://h/", "a b", "https://h/a b"},
    };
    for (const Case& c : cases) EXPECT_EQ(*web_address::resolved(c.base, c.reference), c.result) << c.reference;
    // A base that is not http or https is refused, and the error carries the base text.
    EXPECT_EQ(web_address::resolved("file:///x", "a").error().text, "file:///x");
}

// A scheme needs a leading letter before the ':', so "h:8080/x" counts as having one. A leading
// slash, a leading ':' or a leading digit do not.
TEST(Address, TypedTextWithoutASchemeIsAFile) {
    EXPECT_TRUE(address::has_scheme("mailto:x"));
    EXPECT_TRUE(address::has_scheme("h:8080/x"));
    EXPECT_FALSE(address::has_scheme("/tmp/a:b"));
    EXPECT_FALSE(address::has_scheme(":x"));
    EXPECT_FALSE(address::has_scheme("1a:b"));

    EXPECT_EQ(address::url_for("https://h/a b", "/d"), "https://h/a b");
    // Text without a scheme is joined to the folder and percent-encoded. Space, '#', '?' and each
    // non-ASCII byte become %XX in uppercase hex.
    EXPECT_EQ(address::url_for("notes/a b.html", "/home/ann"), "file:///home/ann/notes/a%20b.html");
    EXPECT_EQ(address::url_for("a b#c", "/d/"), "file:///d/a%20b%23c");
    EXPECT_EQ(address::url_for("/x/caf\xc3\xa9?", "/d"), "file:///x/caf%C3%A9%3F");
    // Empty text names the folder itself, with a trailing slash. A folder that already ends in '/'
    // gets no second slash.
    EXPECT_EQ(address::url_for("", "/home/ann"), "file:///home/ann/");
    // A name that is not UTF-8 keeps its own bytes, so the address still names that file.
    EXPECT_EQ(address::url_for("caf\xe9", "/d"), "file:///d/caf%E9");
}

}  // namespace
}  // namespace velmora::launch

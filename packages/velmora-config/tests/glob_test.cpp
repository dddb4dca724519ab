#include "velmora/config/glob.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::config {
namespace {

struct GlobCase {
    const char* glob;
    const char* path;
    bool matches;
};

TEST(Glob, MatchesPathsWhole) {
    const GlobCase cases[] = {
        // ? and * stay inside one component
        GlobCase{"?", "a", true}, GlobCase{"?", "/", false}, GlobCase{"?", "", false}, GlobCase{"a?c", "abc", true},
        GlobCase{"*.log", "x.log", true}, GlobCase{"*.log", "logs/x.log", false}, GlobCase{"*", "", true},
        GlobCase{"*", "a/b", false}, GlobCase{"a*b", "ab", true}, GlobCase{"a*b", "axyb", true},
        GlobCase{"a*b", "ax/b", false}, GlobCase{"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        // ** as a whole component
        GlobCase{"**", "", true}, GlobCase{"**", "a/b/c", true}, GlobCase{"**/x", "x", true},
        GlobCase{"**/x", "a/x", true}, GlobCase{"**/x", "a/b/x", true}, GlobCase{"**/x", "ax", false},
        GlobCase{"**/*.log", "x.log", true}, GlobCase{"**/*.log", "logs/x.log", true},
        GlobCase{"build/**", "build/a", true}, GlobCase{"build/**", "build/a/b", true},
        GlobCase{"build/**", "build", false}, GlobCase{"build", "build", true}, GlobCase{"build", "build/a", false},
        GlobCase{"a/**/b", "a/b", true}, GlobCase{"a/**/b", "a/x/b", true}, GlobCase{"a/**/b", "a/x/y/b", true},
        GlobCase{"a/**/b", "ab", false}, GlobCase{"a/**/b", "a/xb", false},
        // ** anywhere else is *
        GlobCase{"a**b", "axb", true}, GlobCase{"a**b", "ab", true}, GlobCase{"a**b", "a/b", false},
        GlobCase{"**b", "xb", true}, GlobCase{"**b", "x/b", false}, GlobCase{"a**", "a/b", false},
        // the default omit pattern
        GlobCase{"**/.*", ".bashrc", true}, GlobCase{"**/.*", ".cache", true}, GlobCase{"**/.*", "src/.git", true},
        GlobCase{"**/.*", "Documents/a.txt", false}, GlobCase{"**/.*", ".cache/x", false},
        // classes
        GlobCase{"Photos/[!a]*", "Photos/x", true}, GlobCase{"Photos/[!a]*", "Photos/a", false},
        GlobCase{"[^a]", "b", true}, GlobCase{"[^a]", "a", false}, GlobCase{"[!a]", "/", true},
        GlobCase{"[a-c]", "b", true}, GlobCase{"[a-c]", "d", false}, GlobCase{"[]a]", "]", true},
        GlobCase{"[!]a]", "]", false}, GlobCase{"[!]a]", "b", true}, GlobCase{"[-a]", "-", true},
        GlobCase{"[a-]", "-", true}, GlobCase{"[a-]", "b", false}, GlobCase{"[\\]", "\\", true},
        GlobCase{"[*?]", "*", true}, GlobCase{"[*?]", "x", false}, GlobCase{"[/]", "/", true},
        // a class takes one byte; a character outside ASCII stands for each of its bytes
        GlobCase{"[é]", "\xc3", true}, GlobCase{"[é]", "\xa9", true}, GlobCase{"[é]", "é", false},
        GlobCase{"[é][é]", "é", true}, GlobCase{"[à-ÿ]", "\xc3", true}, GlobCase{"[à-ÿ]", "a", false},
        // letter case counts
        GlobCase{"*.JPG", "a.jpg", false}, GlobCase{"*.JPG", "a.JPG", true},
        // alternatives
        GlobCase{"{a,b}/x", "a/x", true}, GlobCase{"{a,b}/x", "b/x", true}, GlobCase{"{a,b}/x", "c/x", false},
        GlobCase{"{a,}/x", "a/x", true}, GlobCase{"{a,}/x", "/x", false}, GlobCase{"x{}", "x", true},
        GlobCase{"{}", "", true}, GlobCase{"{*.txt,**/b}", "a.txt", true}, GlobCase{"a,b", "a,b", true},
        GlobCase{"{[,],x}", ",", true},
        // escapes and characters outside ASCII
        GlobCase{"\\*", "*", true}, GlobCase{"\\*", "a", false}, GlobCase{"\\{a\\}", "{a}", true},
        GlobCase{"caf?", "café", false}, GlobCase{"caf??", "café", true}, GlobCase{"café", "café", true},
        GlobCase{"\\é", "é", true},
    };
    for (const GlobCase& c : cases) {
        auto glob = Glob::compile(c.glob);
        ASSERT_TRUE(glob.ok()) << glob.error().message();
        EXPECT_EQ(glob->matches(c.path), c.matches) << "glob " << c.glob << " path " << c.path;
    }
}

TEST(Glob, ReportsEveryCompileError) {
    struct Bad {
        const char* glob;
        const char* reason;
    };
    const Bad cases[] = {
        {"[abc", "unclosed character class; missing ']'"},
        {"[]", "unclosed character class; missing ']'"},
        {"[!", "unclosed character class; missing ']'"},
        {"[z-a]", "invalid range; 'z' > 'a'"},
        {"[ÿ-à]", "invalid range; 'ÿ' > 'à'"},
        {"a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
        {"{a", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
        {"{a,{b}}", "nested alternate groups are not allowed"},
        {"a\\", "dangling '\\'"},
    };
    for (const auto& bad : cases) {
        auto glob = Glob::compile(bad.glob);
        ASSERT_FALSE(glob.ok()) << bad.glob;
        EXPECT_EQ(glob.error().message(), std::string("error parsing glob '") + bad.glob + "': " + bad.reason);
    }
}

TEST(Glob, LongGlobsMatchAsShortOnesDo) {
    // Past the size matched by bit sets, the automaton is walked step by step: the same answers.
    const std::string dir(70, 'd');
    const std::string cases[][3] = {
        {dir + "/**/*.log", dir + "/a/b/x.log", "yes"}, {dir + "/**/*.log", dir + "/a/b/x.txt", "no"},
        {dir + "/**/*.log", dir + "x.log", "no"},       {"**/" + dir, "a/" + dir, "yes"},
        {"**/" + dir, "a/" + dir + "/b", "no"},         {"{" + dir + ",x}/[!.]*", dir + "/a", "yes"},
        {"{" + dir + ",x}/[!.]*", "x/.a", "no"},
    };
    for (const auto& [text, path, expected] : cases) {
        auto glob = Glob::compile(text);
        ASSERT_TRUE(glob.ok()) << glob.error().message();
        EXPECT_EQ(glob->matches(path), expected == "yes") << "glob " << text << " path " << path;
    }
}

TEST(Glob, RefusesAGlobTooLargeToCompile) {
    std::string huge;
    for (int i = 0; i < 20000; ++i) huge += "{a,b}";
    auto glob = Glob::compile(huge);
    ASSERT_FALSE(glob.ok());
    EXPECT_EQ(glob.error().reason, "the glob compiles to more than 65536 steps, more than the matcher takes");
}

TEST(Glob, MatchesLongPathsInLinearTime) {
    auto glob = Glob::compile("**/*a*a*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(glob.ok());
    std::string path;
    for (int i = 0; i < 200; ++i) path += "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/";
    path += std::string(5000, 'a');
    EXPECT_FALSE(glob->matches(path));
    EXPECT_TRUE(glob->matches(path + "b"));
}

}  // namespace
}  // namespace velmora::config

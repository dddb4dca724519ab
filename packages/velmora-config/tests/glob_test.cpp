#include "velmora/config/glob.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::config {
namespace {

struct Case {
    const char* glob;
    const char* path;
    bool matches;
};

TEST(Glob, MatchesPathsWhole) {
    const Case cases[] = {
        // ? and * stay inside one component
        Case{"?", "a", true}, Case{"?", "/", false}, Case{"?", "", false}, Case{"a?c", "abc", true},
        Case{"*.log", "x.log", true}, Case{"*.log", "logs/x.log", false}, Case{"*", "", true},
        Case{"*", "a/b", false}, Case{"a*b", "ab", true}, Case{"a*b", "axyb", true},
        Case{"a*b", "ax/b", false}, Case{"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        // ** as a whole component
        Case{"**", "", true}, Case{"**", "a/b/c", true}, Case{"**/x", "x", true},
        Case{"**/x", "a/x", true}, Case{"**/x", "a/b/x", true}, Case{"**/x", "ax", false},
        Case{"**/*.log", "x.log", true}, Case{"**/*.log", "logs/x.log", true},
        Case{"build/**", "build/a", true}, Case{"build/**", "build/a/b", true},
        Case{"build/**", "build", false}, Case{"build", "build", true}, Case{"build", "build/a", false},
        Case{"a/**/b", "a/b", true}, Case{"a/**/b", "a/x/b", true}, Case{"a/**/b", "a/x/y/b", true},
        Case{"a/**/b", "ab", false}, Case{"a/**/b", "a/xb", false},
        // ** anywhere else is *
        Case{"a**b", "axb", true}, Case{"a**b", "ab", true}, Case{"a**b", "a/b", false},
        Case{"**b", "xb", true}, Case{"**b", "x/b", false}, Case{"a**", "a/b", false},
        // the default omit pattern
        Case{"**/.*", ".bashrc", true}, Case{"**/.*", ".cache", true}, Case{"**/.*", "src/.git", true},
        Case{"**/.*", "Documents/a.txt", false}, Case{"**/.*", ".cache/x", false},
        // classes
        Case{"Photos/[!a]*", "Photos/x", true}, Case{"Photos/[!a]*", "Photos/a", false},
        Case{"[^a]", "b", true}, Case{"[^a]", "a", false}, Case{"[!a]", "/", true},
        Case{"[a-c]", "b", true}, Case{"[a-c]", "d", false}, Case{"[]a]", "]", true},
        Case{"[!]a]", "]", false}, Case{"[!]a]", "b", true}, Case{"[-a]", "-", true},
        Case{"[a-]", "-", true}, Case{"[a-]", "b", false}, Case{"[\\]", "\\", true},
        Case{"[*?]", "*", true}, Case{"[*?]", "x", false}, Case{"[/]", "/", true},
        // a class takes one byte; a character outside ASCII stands for each of its bytes
        Case{"[é]", "\xc3", true}, Case{"[é]", "\xa9", true}, Case{"[é]", "é", false},
        Case{"[é][é]", "é", true}, Case{"[à-ÿ]", "\xc3", true}, Case{"[à-ÿ]", "a", false},
        // letter case counts
        Case{"*.JPG", "a.jpg", false}, Case{"*.JPG", "a.JPG", true},
        // alternatives
        Case{"{a,b}/x", "a/x", true}, Case{"{a,b}/x", "b/x", true}, Case{"{a,b}/x", "c/x", false},
        Case{"{a,}/x", "a/x", true}, Case{"{a,}/x", "/x", false}, Case{"x{}", "x", true},
        Case{"{}", "", true}, Case{"{*.txt,**/b}", "a.txt", true}, Case{"a,b", "a,b", true},
        Case{"{[,],x}", ",", true},
        // escapes and characters outside ASCII
        Case{"\\*", "*", true}, Case{"\\*", "a", false}, Case{"\\{a\\}", "{a}", true},
        Case{"caf?", "café", false}, Case{"caf??", "café", true}, Case{"café", "café", true},
        Case{"\\é", "é", true},
    };
    for (const Case& c : cases) {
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

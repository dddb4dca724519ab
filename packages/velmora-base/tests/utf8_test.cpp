#include "velmora/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::utf8 {
namespace {

TEST(Cut, KeepsWholeCharactersAndMarksWhatWasCut) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string kept;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"short", 5, "short"},
        {"longer", 5, "lo\u2026"},
        {"ab\u732bcd", 6, "ab\u2026"},  // the cat's three bytes would cross the limit
        {"\u732b\u732b\u732b", 8, "\u732b\u2026"},
        {"\U0001F600\U0001F600", 6, "\u2026"},
        {"abcd", 2, ""},  // no room even for the mark
    };
    for (const Case& c : cases) {
        const std::string kept = cut(c.text, c.limit);
        EXPECT_EQ(kept, c.kept) << c.text << " / " << c.limit;
        EXPECT_LE(kept.size(), c.limit);
        EXPECT_TRUE(valid(kept));
    }
}

}  // namespace
}  // namespace velmora::utf8

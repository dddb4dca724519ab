/*
 * Checks how Paper::of splits a media name into a size name and millimetre dimensions, how label
 * turns a media name into a display label, and how capitalized upper-cases a word. Each table row
 * pairs a media name with the Paper it should yield and its label. A name that is not
 * self-describing gives no Paper, and its label is the name itself.
 */
#include "velmora/host/printing/print_media.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora::host::print_media {
namespace {

TEST(PrintMedia, ReadsSelfDescribingNames) {
    struct Case {
        const char* media;
        std::optional<Paper> paper;
        const char* label;
    };
    // Inches are converted at 25.4 mm each, so 8.5 in is the double 215.89999999999998; the
    // expected values are that exact product, not a rounded one. Dashes in the size name become
    // spaces, so "a--b" gives "A  B". Names starting custom_min or custom_max are refused even
    // though their tail parses, while custom_large is read.
    const Case cases[] = {
        {"iso_a4_210x297mm", Paper{"iso_a4", 210, 297}, "A4 (210 × 297 mm)"},
        {"na_letter_8.5x11in", Paper{"na_letter", 215.89999999999998, 279.4}, "Letter (8.5 × 11 in)"},
        {"na_ledger_11x17in", Paper{"na_ledger", 279.4, 431.79999999999995}, "Ledger (11 × 17 in)"},
        {"na_number-10_4.125x9.5in", Paper{"na_number-10", 104.77499999999999, 241.29999999999998},
         "Number 10 (4.125 × 9.5 in)"},
        {"na_5x7_5x7in", Paper{"na_5x7", 127, 177.79999999999998}, "5x7 (5 × 7 in)"},
        {"om_a--b_1x2mm", Paper{"om_a--b", 1, 2}, "A  B (1 × 2 mm)"},
        {"om__.5x2.e1mm", Paper{"om_", 0.5, 20}, " (.5 × 2.e1 mm)"},
        {"om_neg_-1x0mm", Paper{"om_neg", -1, 0}, "Neg (-1 × 0 mm)"},
        {"custom_large_100x200mm", Paper{"custom_large", 100, 200}, "Large (100 × 200 mm)"},
        {"om_straße_1x1mm", Paper{"om_straße", 1, 1}, "Straße (1 × 1 mm)"},
        {"om_ßig_1x1mm", Paper{"om_ßig", 1, 1}, "SSig (1 × 1 mm)"},
        {"om_émile_1x1mm", Paper{"om_émile", 1, 1}, "Émile (1 × 1 mm)"},
        // Not self-describing: no paper, the name is its own label.
        {"custom_min_10x10mm", std::nullopt, "custom_min_10x10mm"},
        {"custom_max_1000x1000in", std::nullopt, "custom_max_1000x1000in"},
        {"A4", std::nullopt, "A4"},
        {"iso_210x297mm", std::nullopt, "iso_210x297mm"},
        {"iso_a4_210x297cm", std::nullopt, "iso_a4_210x297cm"},
        {"iso_a4_210297mm", std::nullopt, "iso_a4_210297mm"},
        {"iso_a4_ax297mm", std::nullopt, "iso_a4_ax297mm"},
        {"iso_a4_.x297mm", std::nullopt, "iso_a4_.x297mm"},
        {"iso_a4_0x10x297mm", std::nullopt, "iso_a4_0x10x297mm"},
        {"iso_a4_1e5x1e+mm", std::nullopt, "iso_a4_1e5x1e+mm"},
        {"iso_a4_m", std::nullopt, "iso_a4_m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Paper::of(c.media), c.paper) << c.media;
        EXPECT_EQ(label(c.media), c.label) << c.media;
    }
}

TEST(PrintMedia, NumbersReadTheUsualWays) {
    // Sizes are read as decimal floating point, so inf, nan and exponents pass: +1E2 in is 100 ×
    // 25.4 = 2540 mm.
    EXPECT_TRUE(std::isinf(Paper::of("om_x_INFx1mm")->width));
    EXPECT_TRUE(std::isnan(Paper::of("om_x_nanx1mm")->width));
    EXPECT_EQ(Paper::of("om_x_+1E2x-infinityin")->width, 2540);
    EXPECT_FALSE(Paper::of("om_x_0x10x1mm")) << "hexadecimal is not decimal";
    // The dimensions follow the last underscore, so the "x" inside "index-4x6" does not split the
    // width from the height.
    const auto described = Described::of("na_index-4x6_4x6in");
    ASSERT_TRUE(described);
    EXPECT_EQ(described->prefix, "na_index-4x6");
    EXPECT_EQ(described->size_name, "index-4x6");
    EXPECT_EQ(described->width, "4");
    EXPECT_EQ(described->unit, "in");
}

// Full Unicode upper-case mapping can turn one character into two (ß to SS, ﬁ to FI). A first
// character with no upper case, such as a digit, stays as it is.
TEST(PrintMedia, CapitalizesTheFirstCharacterOnly) {
    EXPECT_EQ(capitalized(""), "");
    EXPECT_EQ(capitalized("letter"), "Letter");
    EXPECT_EQ(capitalized("iPad"), "IPad");
    EXPECT_EQ(capitalized("ßx"), "SSx");
    EXPECT_EQ(capitalized("ǆemal"), "Ǆemal") << "the upper case, not the title case";
    EXPECT_EQ(capitalized("ﬁx"), "FIx");
    EXPECT_EQ(capitalized("1b"), "1b");
}

}  // namespace
}  // namespace velmora::host::print_media

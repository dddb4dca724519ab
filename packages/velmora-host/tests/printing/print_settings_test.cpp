/*
 * Checks the conversion between GTK print settings and page setup texts and the protocol's print
 * options. page_ranges reads GTK's zero-based page indexes as one-based ranges. Preset::read
 * gathers what the settings ask for, and Preset::applied fits that to a printer's offers, falling
 * back to the printer's initial options. settings and page_setup write a chosen PrintOptions back
 * in GTK's keys. save_to_pdf's printer and settings get the same checks.
 */
#include "velmora/host/printing/print_settings.hpp"

#include <gtest/gtest.h>

#include "velmora/host/printing/save_to_pdf.hpp"

namespace velmora::host::print_settings {
namespace {

using protocol::ColorMode;
using protocol::Orientation;
using protocol::PageRange;
using protocol::PrintOptions;
using protocol::PrintQuality;
using protocol::Sides;
using Ranges = std::vector<PageRange>;

// The fixture printer offers two papers, one-sided and long-edge duplex, monochrome only and
// normal or high quality, and it takes page ranges. Its initial options are what applied falls
// back to.
protocol::Printer office() {
    protocol::Printer printer;
    printer.name = "office";
    printer.media = {{"na_letter_8.5x11in", "Letter (8.5 × 11 in)"}, {"iso_a4_210x297mm", "A4 (210 × 297 mm)"}};
    printer.sides = {Sides::OneSided, Sides::TwoSidedLongEdge};
    printer.color_modes = {ColorMode::Monochrome};
    printer.orientations = {Orientation::Portrait, Orientation::Landscape};
    printer.qualities = {PrintQuality::Normal, PrintQuality::High};
    printer.copies_max = 99;
    printer.page_ranges = true;
    printer.initial = {"na_letter_8.5x11in", 1, Sides::OneSided, ColorMode::Monochrome, Orientation::Portrait,
                       PrintQuality::Normal, {}};
    return printer;
}

TEST(PageRanges, ReadGtkIndexesAsPageNumbers) {
    struct Case {
        const char* text;
        std::optional<Ranges> ranges;
    };
    // The GTK index 0 is page 1, so "0-2,5" reads as pages 1–3 and 6. Spaces, including the
    // ideographic space U+3000, are ignored, and a leading plus is accepted. Repeated or
    // overlapping ranges are kept as given. Index 4294967294 becomes page 4294967295, the top of
    // 32 bits, so 4294967295 has no page to become.
    const Case cases[] = {
        {"0-2,5", Ranges{{1, 3}, {6, 6}}},
        {" 0 - 2 ,\u30005\u3000", Ranges{{1, 3}, {6, 6}}},
        {"+3-3,0-9,0-9", Ranges{{4, 4}, {1, 10}, {1, 10}}},
        {"4294967294", Ranges{{4294967295u, 4294967295u}}},
        {"4294967295", std::nullopt},  // no page number within 32 bits
        {"2-1", std::nullopt},
        {"0-2,", std::nullopt},
        {"", std::nullopt},
        {"1-2-3", std::nullopt},
        {"-1", std::nullopt},
        {"1-", std::nullopt},
        {"a", std::nullopt},
        {"0-2,x", std::nullopt},
    };
    // One bad part, a reversed range, a trailing comma or an empty text rejects the whole list.
    // The good ranges before it are not kept.
    for (const Case& c : cases) EXPECT_EQ(page_ranges(c.text), c.ranges) << c.text;
}

TEST(Preset, ReadsWhatGtkSettingsAsk) {
    // With no settings and no page setup, every field of the preset stays unset.
    EXPECT_EQ(Preset::read({}, {}), Preset{});
    // "horizontal" duplex means long-edge and use-color false means monochrome. The settings'
    // orientation wins over the page setup's Orientation, and the "resolution" key is not read.
    const Preset full = Preset::read({{"printer", "office"},
                                      {"paper-format", "iso_a4"},
                                      {"n-copies", "+3"},
                                      {"duplex", "horizontal"},
                                      {"use-color", "false"},
                                      {"orientation", "landscape"},
                                      {"quality", "high"},
                                      {"print-pages", "ranges"},
                                      {"page-ranges", "0-2,5"},
                                      {"resolution", "300"}},
                                     {{"Name", "na_letter"}, {"Orientation", "portrait"}});
    EXPECT_EQ(full, (Preset{"office", "iso_a4", 3, Sides::TwoSidedLongEdge, ColorMode::Monochrome,
                            Orientation::Landscape, PrintQuality::High, Ranges{{1, 3}, {6, 6}}}));

    struct Case {
        Texts settings;
        Texts page_setup;
        Preset preset;
    };
    // The page setup's Name and Orientation are used only when the settings do not give paper or
    // orientation.
    Preset from_page_setup;
    from_page_setup.paper = "na_letter";
    from_page_setup.orientation = Orientation::ReversePortrait;
    Preset none;
    Preset zero;
    zero.copies = 0;
    Preset all;
    all.pages = Ranges{};
    // A value that does not read leaves its field unset rather than failing the read. n-copies
    // must be an unsigned decimal within 32 bits (4294967296 is one past), with an optional plus
    // sign. Zero is kept here and applied deals with it. print-pages "all" gives an empty list,
    // which means every page. "ranges" without valid page-ranges, and "current", give no pages.
    const Case cases[] = {
        {{}, {{"Name", "na_letter"}, {"Orientation", "reverse_portrait"}}, from_page_setup},
        // A settings orientation that does not read hides the page setup's.
        {{{"orientation", "sideways"}}, {{"Orientation", "landscape"}}, none},
        {{{"n-copies", "-3"}, {"quality", "low"}, {"use-color", "TRUE"}}, {}, none},
        {{{"n-copies", "3.0"}}, {}, none},
        {{{"n-copies", ""}}, {}, none},
        {{{"n-copies", "+"}}, {}, none},
        {{{"n-copies", "4294967296"}}, {}, none},
        {{{"n-copies", "0"}}, {}, zero},
        {{{"print-pages", "all"}, {"page-ranges", "0-2"}}, {}, all},
        {{{"print-pages", "ranges"}, {"page-ranges", "2-1"}}, {}, none},
        {{{"print-pages", "ranges"}}, {}, none},
        {{{"print-pages", "current"}, {"page-ranges", "0"}}, {}, none},
    };
    for (const Case& c : cases) EXPECT_EQ(Preset::read(c.settings, c.page_setup), c.preset);
}

TEST(Preset, FitsTheRequestToThePrinter) {
    const protocol::Printer printer = office();
    // An empty preset yields exactly the printer's initial options.
    EXPECT_EQ(Preset{}.applied(printer), printer.initial);

    // The preset's printer name plays no part in the options. The short paper name "iso_a4" is
    // matched to the printer's full media name, and 99 copies is within copies_max.
    const Preset fits{
        "elsewhere",        "iso_a4",      99, Sides::TwoSidedLongEdge, ColorMode::Monochrome, Orientation::Landscape,
        PrintQuality::High, Ranges{{2, 4}}};
    EXPECT_EQ(fits.applied(printer),
              (PrintOptions{"iso_a4_210x297mm", 99, Sides::TwoSidedLongEdge, ColorMode::Monochrome,
                            Orientation::Landscape, PrintQuality::High, Ranges{{2, 4}}}));

    // Every field here is outside what the printer offers: "A4" matches no media prefix, 100 is
    // over copies_max, and short edge, colour, reverse portrait and draft are not offered. The
    // ranges are refused because page_ranges is false. So each field falls back to the initial
    // one.
    const Preset misfits{std::nullopt,
                         "A4",
                         100,
                         Sides::TwoSidedShortEdge,
                         ColorMode::Color,
                         Orientation::ReversePortrait,
                         PrintQuality::Draft,
                         Ranges{{2, 4}}};
    protocol::Printer no_ranges = printer;
    no_ranges.page_ranges = false;
    no_ranges.initial.pages = {{1, 1}};
    EXPECT_EQ(misfits.applied(no_ranges), no_ranges.initial);

    Preset zero;
    zero.copies = 0;
    // Zero copies is not kept; on this printer the result is 1.
    EXPECT_EQ(zero.applied(printer).copies, 1u);
    Preset all;
    all.pages = Ranges{};
    protocol::Printer first_page = printer;
    first_page.initial.pages = {{1, 1}};
    // Asking for an empty list keeps it, even though the printer's initial options name only page
    // 1.
    EXPECT_EQ(all.applied(first_page).pages, Ranges{}) << "an asked-for empty list means every page";
}

TEST(Settings, WriteTheChoiceBackInGtkWords) {
    // Only the fields that are set are written. The paper keys come from the self-describing media
    // name: settings writes the width as the short text "215.9", while page_setup keeps the
    // double.
    const PrintOptions letter{"na_letter_8.5x11in", 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}};
    EXPECT_EQ(settings("office", letter), (Pairs{{"printer", "office"},
                                                 {"n-copies", "1"},
                                                 {"paper-format", "na_letter"},
                                                 {"paper-width", "215.9"},
                                                 {"paper-height", "279.4"},
                                                 {"print-pages", "all"}}));
    EXPECT_EQ(page_setup(letter), (std::vector<PageSetupPair>{{"Name", std::string("na_letter")},
                                                              {"DisplayName", std::string("Letter (8.5 × 11 in)")},
                                                              {"Width", 215.89999999999998},
                                                              {"Height", 279.4}}));

    // Short-edge duplex is written as "vertical". The ranges {1,3},{6,6} go back to zero-based
    // "0-2,5".
    const PrintOptions everything{"na_legal_8.5x14in",           2,
                                  Sides::TwoSidedShortEdge,      ColorMode::Color,
                                  Orientation::ReverseLandscape, PrintQuality::Draft,
                                  Ranges{{1, 3}, {6, 6}}};
    EXPECT_EQ(settings("draft", everything), (Pairs{{"printer", "draft"},
                                                    {"n-copies", "2"},
                                                    {"paper-format", "na_legal"},
                                                    {"paper-width", "215.9"},
                                                    {"paper-height", "355.6"},
                                                    {"duplex", "vertical"},
                                                    {"use-color", "true"},
                                                    {"orientation", "reverse_landscape"},
                                                    {"quality", "draft"},
                                                    {"print-pages", "ranges"},
                                                    {"page-ranges", "0-2,5"}}));
    EXPECT_EQ(page_setup(everything).back(), (PageSetupPair{"Orientation", std::string("reverse_landscape")}));

    // "A4" gives no size name or dimensions, so only the three pairs without paper keys remain.
    // page_setup then has nothing to write, just as with default options.
    const PrintOptions unknown{"A4", 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}};
    EXPECT_EQ(settings("x", unknown).size(), 3u) << "no paper keys for a name that does not describe itself";
    EXPECT_TRUE(page_setup(unknown).empty());
    EXPECT_TRUE(page_setup(PrintOptions{}).empty());
}

TEST(SaveToPdf, OffersSixPapersAndFitsTheRequest) {
    // The PDF printer's media are listed in this order: three North American sizes, then A3, A4
    // and A5.
    const protocol::Printer pdf = save_to_pdf::printer();
    std::vector<std::string> labels;
    for (const auto& media : pdf.media) labels.push_back(media.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Letter (8.5 × 11 in)", "Legal (8.5 × 14 in)", "Ledger (11 × 17 in)",
                                                "A3 (297 × 420 mm)", "A4 (210 × 297 mm)", "A5 (148 × 210 mm)"}));

    // On the PDF printer only the paper and the orientation survive. Copies become 1, sides,
    // colour and quality are unset, and no pages are selected.
    const Preset asked{
        std::nullopt,           "iso_a4",           2,           Sides::TwoSidedLongEdge, ColorMode::Monochrome,
        Orientation::Landscape, PrintQuality::High, std::nullopt};
    EXPECT_EQ(
        asked.applied(pdf),
        (PrintOptions{"iso_a4_210x297mm", 1, std::nullopt, std::nullopt, Orientation::Landscape, std::nullopt, {}}));
    Preset reverse;
    reverse.orientation = Orientation::ReversePortrait;
    // Reverse portrait is not offered by the PDF printer and comes out as plain portrait.
    EXPECT_EQ(reverse.applied(pdf).orientation, Orientation::Portrait);

    // The second-last pair is the file URI. It holds the path percent-encoded as UTF-8, with the
    // space as %20 and é as %C3%A9.
    const auto pairs = save_to_pdf::settings("/home/u/My R\u00e9.pdf", pdf.initial);
    ASSERT_GE(pairs.size(), 3u);
    EXPECT_EQ(pairs.front(), (std::pair<std::string, std::string>{"printer", "Print to File"}));
    EXPECT_EQ(pairs[pairs.size() - 2].second, "file:///home/u/My%20R%C3%A9.pdf");
    EXPECT_EQ(pairs.back(), (std::pair<std::string, std::string>{"output-file-format", "pdf"}));
    // An invalid byte 0xff is encoded as U+FFFD (EF BF BD), and '#' is escaped as %23 so it does
    // not start a fragment.
    EXPECT_EQ(save_to_pdf::settings("/a\xff#b", pdf.initial)[pairs.size() - 2].second, "file:///a%EF%BF%BD%23b");
}

}  // namespace
}  // namespace velmora::host::print_settings

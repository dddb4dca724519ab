// Data directories, icon themes, USB names and MIME globs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_files.hpp"
#include "velmora/host/desktop_files/data_dirs.hpp"
#include "velmora/host/desktop_files/file_filters.hpp"
#include "velmora/host/desktop_files/icon_theme.hpp"
#include "velmora/host/desktop_files/usb_names.hpp"

namespace {

using namespace velmora::host;
using velmora::host::testing::TempFolder;
using velmora::host::testing::put;
using DesktopFilesPaths = std::vector<std::filesystem::path>;
using Texts = std::vector<std::string>;
using std::nullopt;

TEST(DataDirs, PutTheUsersOwnFirstAndDropEmptyAndRelativeEntries) {
    // The arguments are the data home, the data dirs and the home directory. The data home comes
    // first, then each listed directory.
    EXPECT_EQ(data_dirs("/d", "/x:/y", "/home/u"), (DesktopFilesPaths{"/d", "/x", "/y"}));
    // An empty data home falls back to $HOME/.local/share. Absent dirs fall back to
    // /usr/local/share and /usr/share.
    EXPECT_EQ(data_dirs("", nullopt, "/home/u"), (DesktopFilesPaths{"/home/u/.local/share", "/usr/local/share", "/usr/share"}));
    // With no home directory, only the defaults remain. An empty dirs string counts as unset.
    EXPECT_EQ(data_dirs(nullopt, "", nullopt), (DesktopFilesPaths{"/usr/local/share", "/usr/share"}));
    // A home of "/" gives "/.local/share".
    EXPECT_EQ(data_dirs(nullopt, "/x", "/"), (DesktopFilesPaths{"/.local/share", "/x"}));
    // Duplicates are kept, so /usr/share appears twice.
    EXPECT_EQ(data_dirs("/usr/share", nullopt, nullopt), (DesktopFilesPaths{"/usr/share", "/usr/local/share", "/usr/share"}));
    // Nothing is looked for relative to the working directory.
    EXPECT_EQ(data_dirs("rel", ":", ""), DesktopFilesPaths{});
    // Empty items and the relative "share" are dropped.
    EXPECT_EQ(data_dirs(nullopt, "/x::share:", ""), DesktopFilesPaths{"/x"});
}

TEST(IconTheme, ReadsTheIndexFileAsTheSpecificationSays) {
    const auto index = icon_theme::parse(
        "[Icon Theme]\nInherits= a, ,b,\nDirectories=16x16/apps,bad,32x32/status,scalable\n"
        "[16x16/apps]\nSize=16\nSize=99\nContext=Applications\nType=Fixed\n"
        "[bad]\nSize=16px\n"
        "[32x32/status]\r\nSize = +32 \nMinSize=x\nContext=Status\nType=fixed\n"
        "[scalable]\nSize=48\nType=Scalable\nMinSize=8\nMaxSize=512\nScale=2\n"
        "[16x16/apps]\nSize=64\n");
    // Inherits is split on commas, with items trimmed and empty ones dropped.
    EXPECT_EQ(index.inherits, (Texts{"a", "b"}));
    // "bad" has a Size that is not a number, so it is left out.
    ASSERT_EQ(index.dirs.size(), 3u);
    // The first Size wins over the later one, and the repeated group's Size=64 is ignored. Missing
    // MinSize and MaxSize take the Size, and a missing Threshold is 2.
    EXPECT_EQ(index.dirs[0], (icon_theme::ThemeDirectory{"16x16/apps", "apps", 16, 1, 16, 16, 2,
                                                         icon_theme::DirectoryType::Fixed}));
    // Spaces around '=' and a leading '+' are accepted, as is a CR after the group line. MinSize=x
    // is ignored. The lowercase "fixed" is not recognised, so the Threshold type stays.
    EXPECT_EQ(index.dirs[1], (icon_theme::ThemeDirectory{"32x32/status", "status", 32, 1, 32, 32, 2,
                                                         icon_theme::DirectoryType::Threshold}));
    EXPECT_EQ(index.dirs[2].kind, icon_theme::DirectoryType::Scalable);
    EXPECT_EQ(index.dirs[2].scale, 2);
}

TEST(IconTheme, VisitsEachThemeOnceDepthFirst) {
    TempFolder base;
    put(base / "a/index.theme", "[Icon Theme]\nInherits=b,missing,a\nDirectories=\n");
    put(base / "b/index.theme", "[Icon Theme]\nInherits=a,c\n");
    put(base / "c/index.theme", "[Icon Theme]\n");
    std::vector<std::string> visited;
    // visited is shared between calls and records each theme already walked.
    const auto chain = icon_theme::visit({base.path()}, "a", visited);
    Texts names;
    for (const auto& [name, _] : chain) names.push_back(name);
    // The walk is depth-first: a, then b, then b's c. The second a and the theme with no index are
    // skipped.
    EXPECT_EQ(names, (Texts{"a", "b", "c"}));
    // A theme found in no base gives an empty chain.
    EXPECT_TRUE(icon_theme::visit({base.path()}, "nowhere", visited).empty());
}

// An index is an application's choice when it names its own icon folder.
TEST(IconTheme, AnIndexPastItsCapIsNotReadAndALargeOneParsesQuickly) {
    std::string large = "[Icon Theme]\nInherits=b\nDirectories=16x16/apps\n[16x16/apps]\nSize=16\n";
    // Distinct keys are added until the text is within 16 bytes of the cap.
    for (int key = 0; large.size() < icon_theme::index_limit - 16; ++key) large += "k" + std::to_string(key) + "=v\n";
    TempFolder base;
    put(base / "fits/index.theme", large);
    // This file is one byte over index_limit: large.size() + (limit - large.size() + 1) bytes.
    put(base / "over/index.theme", large + std::string(icon_theme::index_limit - large.size() + 1, '#'));
    const auto start = std::chrono::steady_clock::now();
    const auto fits = icon_theme::index({base.path()}, "fits");
    // A scan per key took minutes here; the bound only tells a linear parse from that.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->inherits, Texts{"b"});
    ASSERT_EQ(fits->dirs.size(), 1u);
    // An index over the cap is not read at all.
    EXPECT_EQ(icon_theme::index({base.path()}, "over"), nullopt);
}

TEST(IconTheme, LaysOutHicolorFromTheDiskAndOrdersByDistance) {
    TempFolder base;
    // hicolor has folders but no index.theme, so its layout comes from the disk.
    for (const char* dir : {"16x16/apps", "32x32/apps", "scalable/apps", "48x48@2/apps", "symbolic/apps"}) {
        std::filesystem::create_directories(base / (std::string("hicolor/") + dir));
    }
    const icon_theme::Bases bases{base.path(), base / "other"};
    std::vector<std::string> visited;
    auto chain = icon_theme::visit(bases, "hicolor", visited);
    // The arguments are the contexts, size 16 and scale 2. 32x32 comes first, then scalable, then
    // 16x16. The 48x48@2 and symbolic folders are left out.
    const auto dirs = icon_theme::directories(std::move(chain), {"apps"}, 16, 2, bases);
    EXPECT_EQ(dirs, (DesktopFilesPaths{base / "hicolor/32x32/apps", base / "hicolor/scalable/apps", base / "hicolor/16x16/apps"}));

    // An index in any base ends the layout, even one that lists nothing.
    put(base / "other/hicolor/index.theme", "[Icon Theme]\n");
    visited.clear();
    // Even an empty index found in the second base means there is nothing to lay out.
    EXPECT_TRUE(icon_theme::directories(icon_theme::visit(bases, "hicolor", visited), {"apps"}, 16, 1, bases).empty());
}

TEST(IconTheme, DistancesSaturateInsteadOfOverflowing) {
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    icon_theme::ThemeDirectory huge{"x", nullopt, big, big, big, big, 2, icon_theme::DirectoryType::Fixed};
    // The scaled size big * big would overflow. Instead the distance is big - 16.
    EXPECT_EQ(icon_theme::distance(huge, 16, 1), big - 16);
    icon_theme::ThemeDirectory fixed{"x", nullopt, big, 1, big, big, 2, icon_theme::DirectoryType::Fixed};
    // The distance from -big to big would overflow, so it saturates at big.
    EXPECT_EQ(icon_theme::distance(fixed, -big, 1), big);
    icon_theme::ThemeDirectory tiny{"y", nullopt, 16, 1, std::numeric_limits<std::int64_t>::min(), 16, 2,
                                    icon_theme::DirectoryType::Scalable};
    // The scaled minimum cannot overflow. For a request of 32 above MaxSize 16, the distance is 32
    // - 16 = 16.
    EXPECT_EQ(icon_theme::distance(tiny, 32, 1), 16);
    // Size 16 at scale 2 against a request of 16 at scale 2 matches exactly.
    EXPECT_EQ(icon_theme::distance({"z", nullopt, 16, 2, 16, 16, 2, icon_theme::DirectoryType::Fixed}, 16, 2), 0);
    // 32 pixels at scale 1 against 16 at scale 2 (also 32 pixels) gives distance 0.
    EXPECT_EQ(icon_theme::distance({"z", nullopt, 32, 1, 32, 32, 2, icon_theme::DirectoryType::Threshold}, 16, 2), 0);
}

TEST(UsbNames, ReadsTheUdevRecordAndPrefersTheDatabaseNames) {
    TempFolder run;
    // Only E: lines are properties. A key ends at the first '=', so "a=b" is kept whole as the
    // value. A line with no '=' is dropped, a later duplicate wins, and a CR before the newline is
    // trimmed.
    put(run / "c189:5", "S:bus/usb\nE:ID_VENDOR=Acme_Corp\nE:ID_MODEL_FROM_DATABASE=Widget 3000\nE:KEY=a=b\nE:BARE\n"
                        "L:0\nE:KEY2=1\nE:KEY2=2\r\n");
    // The record is read from the file named "c<major>:<minor>" under the given folder.
    auto properties = usb_names::database_properties(run.path(), 189, 5);
    ASSERT_TRUE(properties);
    // The database names win. Without them, underscores in ID_VENDOR become spaces.
    EXPECT_EQ(usb_names::names(*properties), (usb_names::Names{"Acme Corp", "Widget 3000"}));
    EXPECT_EQ(properties->at("KEY"), "a=b");
    EXPECT_EQ(properties->at("KEY2"), "2");
    EXPECT_FALSE(properties->contains("BARE"));
    // An empty database vendor still beats ID_VENDOR. With no model, the model is nullopt.
    EXPECT_EQ(usb_names::names({{"ID_VENDOR_FROM_DATABASE", ""}, {"ID_VENDOR", "x"}}), (usb_names::Names{"", nullopt}));
    EXPECT_EQ(usb_names::names({}), usb_names::Names{});
    // A device with no record gives NotFound.
    EXPECT_EQ(usb_names::database_properties(run.path(), 1, 2).error().kind(), velmora::ErrorKind::NotFound);
}

TEST(FileFilters, ReadsOneExtensionOutOfAGlob) {
    // Only "*." followed by a literal gives an extension, lowercased. A class of one letter in
    // both cases counts as that letter. Classes of two different letters, wildcards, an empty
    // tail, and globs without the leading "*." give nothing.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"*.png", "png"}, {"*.PNG", "png"}, {"*.[Jj][Pp][Gg]", "jpg"}, {"*.tar.gz", "tar.gz"}, {"*.[aA", "a"},
        {"*.[ch]", nullopt}, {"*.o*", nullopt}, {"*.?", nullopt}, {"*.a]", nullopt}, {"*.[", nullopt},
        {"*.[]", nullopt}, {"*.", nullopt}, {"README", nullopt}, {"x.png", nullopt},
    };
    for (const auto& [glob, want] : cases) EXPECT_EQ(file_filters::glob_extension(glob), want) << glob;
}

TEST(FileFilters, TurnsFiltersIntoExtensionsFromTheGlobsFiles) {
    TempFolder data;
    // Lines are weight:type:glob, with optional flags after. Comment lines and lines without a
    // glob are skipped. "*.C" with flags still gives "c", and an empty type is kept.
    put(data / "one/mime/globs2", "# 50:a/b:*.x\n50:image/png:*.png\n50:image/png\n50:text/x-csrc:*.c\n"
                                  "50:text/x-c++src:*.C:cs\n50::*.x\n60:image/jpeg:*.jpg\n50:image/jpeg:*.jpeg\n"
                                  "50:image/jpeg:*.jpe\n50:text/plain:*.txt\n");
    put(data / "two/mime/globs2", "50:image/png:*.png\n");
    // The missing folder is skipped, and png from the second file is not added twice.
    auto table = file_filters::MimeTypes::read({data / "one", data / "none", data / "two"});
    ASSERT_TRUE(table);
    // Each type maps to its list of extensions.
    EXPECT_EQ(*table->of("image/png"), Texts{"png"});
    EXPECT_EQ(*table->of("text/x-c++src"), Texts{"c"});
    EXPECT_EQ(*table->of(""), Texts{"x"});
    using P = std::vector<file_filters::Pattern>;
    EXPECT_EQ(file_filters::extensions(P{{1, "image/*"}}, *table), (Texts{"jpg", "jpeg", "jpe", "png"}));
    // Kind 0 is a glob. "*.PNG" lowercases to png, which is already present, so the list has no
    // duplicates.
    EXPECT_EQ(file_filters::extensions(P{{1, "image/png"}, {0, "*.PNG"}, {0, "*.gif"}}, *table), (Texts{"png", "gif"}));
    // An unknown type gives nullopt.
    EXPECT_EQ(file_filters::extensions(P{{1, "video/*"}}, *table), nullopt);
    // A bare "*" gives an empty list, which is distinct from nullopt.
    EXPECT_EQ(file_filters::extensions(P{{0, "*.txt"}, {0, "*"}}, *table), Texts{});
    // Kind 2 is not recognised, so the result is nullopt.
    EXPECT_EQ(file_filters::extensions(P{{2, "image/png"}}, *table), nullopt);
    // MIME types are matched case-sensitively.
    EXPECT_EQ(file_filters::extensions(P{{1, "Image/PNG"}}, *table), nullopt);
    // No patterns at all gives nullopt.
    EXPECT_EQ(file_filters::extensions(P{}, *table), nullopt);

    put(data / "three/mime/globs2", "\xff\n");
    // One malformed globs2 file in any folder fails the whole read.
    EXPECT_FALSE(file_filters::MimeTypes::read({data / "one", data / "three"}));
    // With no files at all, the table is empty.
    EXPECT_TRUE(file_filters::MimeTypes::read({data / "none"})->types.empty());
}

}  // namespace

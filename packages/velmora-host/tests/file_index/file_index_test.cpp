// The home index: the store rebuilt by confirmation, the index file, and the search snapshot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host_files.hpp"
#include "velmora/host/file_index/file_index.hpp"
#include "velmora/host/file_index/file_search.hpp"
#include "velmora/host/file_index/index_file.hpp"

namespace {

using namespace velmora::host;
using velmora::host::testing::TempFolder;
using Paths = std::vector<std::string>;

TEST(FileIndex, RaisesChangedOnlyWhenTheSetChanges) {
    FileIndex index;
    EXPECT_TRUE(index.take_changed());
    index.found({"a", "a"});
    EXPECT_TRUE(index.take_changed());
    EXPECT_EQ(index.files(), Paths{"a"});
    index.found({"a"});
    EXPECT_FALSE(index.take_changed());
    index.vanished("nothing");
    EXPECT_FALSE(index.take_changed());
}

TEST(FileIndex, VanishingADirectoryTakesEverythingUnderItButNotItsNeighbours) {
    FileIndex index;
    index.found({"docs", "docs-old", "docs/a", "docs/a/b", "docs2"});
    index.vanished("docs");
    EXPECT_EQ(index.files(), (Paths{"docs-old", "docs2"}));
}

TEST(FileIndex, ARebuildKeepsWhatWasConfirmed) {
    FileIndex remembered({"gone", "x", "kept"});
    EXPECT_TRUE(remembered.in_rebuild());
    remembered.found({"x"});
    remembered.appeared("kept");
    remembered.built();
    EXPECT_EQ(remembered.files(), (Paths{"kept", "x"}));
    EXPECT_FALSE(remembered.in_rebuild());

    remembered.take_changed();
    remembered.rebuilding();
    remembered.built();
    EXPECT_TRUE(remembered.take_changed());
    EXPECT_EQ(remembered.files(), Paths{});
}

TEST(IndexFile, WritesAndReadsBackThePaths) {
    TempFolder folder;
    const auto path = folder / "cache/velmora/file-index";
    ASSERT_TRUE(index_file::write(path, {"a", "b/c", "é"}));
    EXPECT_EQ(velmora::host::testing::contents(path), "velmora-file-index 1\na\nb/c\né\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "cache/velmora/file-index.writing"));
    EXPECT_EQ(index_file::read(path).value(), (Paths{"a", "b/c", "é"}));
}

TEST(IndexFile, LeavesOutPathsThatWouldReadBackAsOthers) {
    // "a\nb" would come back as the phantoms a and b, "x\r" as x, "a\n/etc" would void the list.
    EXPECT_EQ(index_file::lines({"a\nb", "c", "x\r", "a\n/etc", "d\re"}), "velmora-file-index 1\nc\nd\re\n");
}

TEST(IndexFile, ReadsOnlyWhatThisBuildWrote) {
    TempFolder folder;
    const auto path = folder / "file-index";
    EXPECT_EQ(index_file::read(path).error().message(), "nothing has been written down yet");
    const std::pair<std::string, std::optional<Paths>> cases[] = {
        {"velmora-file-index 1", Paths{}},
        {"velmora-file-index 1\r\n", Paths{}},
        {"velmora-file-index 1\n\na\r\n\n./a\na//b\n..a\n", Paths{"a", "./a", "a//b", "..a"}},
        {"velmora-file-index 2\n", std::nullopt},
        {"", std::nullopt},
        {"velmora-file-index 1\n\xff\n", std::nullopt},
        {"velmora-file-index 1\na\n/etc/passwd\n", std::nullopt},
        {"velmora-file-index 1\na/../b\n", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        velmora::host::testing::put(path, text);
        auto read = index_file::read(path);
        if (want) {
            EXPECT_EQ(read.value(), *want) << text;
        } else {
            ASSERT_FALSE(read) << text;
            EXPECT_EQ(read.error().message(), "it is not an index this build wrote");
        }
    }
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(index_file::read(path).error().message(), "it could not be read: not a regular file");
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(index_file::read(path).error().what, IndexFileError::Case::Unreadable);
}

TEST(IndexLocation, PrefersAnAbsoluteCacheHomeAndIgnoresRelativeValues) {
    const auto with = [](std::optional<std::string> cache, std::optional<std::string> home) {
        return index_location::index_file([&](const std::string& name) { return name == "HOME" ? home : cache; });
    };
    EXPECT_EQ(with("/c", "/home/u"), "/c/velmora/file-index");
    EXPECT_EQ(with("cache", "/home/u"), "/home/u/.cache/velmora/file-index");
    EXPECT_EQ(with("", "/home/u"), "/home/u/.cache/velmora/file-index");
    EXPECT_EQ(with("cache", "home"), std::nullopt);
    EXPECT_EQ(with(std::nullopt, std::nullopt), std::nullopt);
}

TEST(FileSearch, EveryWordMustOccurInTheLowerCasedPath) {
    const FileSearch search({"Documents", "Documents/rep.txt", "Documents/report.pdf", "Music", "Music-old",
                             "Music/a.mp3", "docs/report.pdf", "notes/DOCTOR.txt", "ärger.txt"});
    const std::pair<std::string, Paths> cases[] = {
        {"Doc", {"Documents/", "Documents/rep.txt", "Documents/report.pdf", "docs/report.pdf", "notes/DOCTOR.txt"}},
        {"rep pdf", {"Documents/report.pdf", "docs/report.pdf"}},
        {"pdf  rep", {"Documents/report.pdf", "docs/report.pdf"}},
        {"docs/rep", {"docs/report.pdf"}},
        {"music", {"Music/", "Music-old", "Music/a.mp3"}},
        {"ÄRGER", {"ärger.txt"}},
        {"\u2003mp3\u3000", {"Music/a.mp3"}},
        {"nothing", {}},
    };
    for (const auto& [query, want] : cases) {
        const auto found = search.find(query, 200);
        EXPECT_EQ(found.paths, want) << query;
        EXPECT_EQ(found.matched, want.size()) << query;
    }
}

TEST(FileSearch, CountsEveryMatchBeyondTheLimit) {
    Paths paths;
    for (int i = 0; i < 250; ++i) paths.push_back("f" + std::to_string(1000 + i));
    const FileSearch search(paths);
    auto found = search.find("f", 200);
    EXPECT_EQ(found.paths.size(), 200u);
    EXPECT_EQ(found.paths.front(), "f1000");
    EXPECT_EQ(found.matched, 250u);
    EXPECT_EQ(search.find("   ", 200).matched, 250u);
    found = search.find("", 0);
    EXPECT_TRUE(found.paths.empty());
    EXPECT_EQ(found.matched, 250u);
}

TEST(FileSearch, LowerCasesWithTheFullMappingAndTheFinalSigma) {
    EXPECT_EQ(lowered("ÄRGER"), "ärger");
    EXPECT_EQ(lowered("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");
    EXPECT_EQ(lowered("İ"), "i\u0307");
    const FileSearch search({"\u039f\u0394\u039f\u03a3", "Straße"});
    EXPECT_EQ(search.find("\u03bf\u03b4\u03bf\u03c2", 10).paths, Paths{"\u039f\u0394\u039f\u03a3"});
    EXPECT_EQ(search.find("STRASSE", 10).paths, Paths{});
    EXPECT_EQ(search.find("straße", 10).paths, Paths{"Straße"});
}

}  // namespace

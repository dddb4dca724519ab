// Snapshots that share the index's runs: publishing during a walk copies nothing already
// published, and a search over several runs answers as one over the whole list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "velmora/host/file_index/file_index.hpp"
#include "velmora/host/file_index/file_search.hpp"

namespace {

using namespace velmora::host;
using Paths = std::vector<std::string>;

Paths everything(const FileSearch& search) { return search.find("", SIZE_MAX).paths; }

TEST(SharedRuns, AWalksSnapshotsKeepEarlierRunsAndSearchInByteOrder) {
    FileIndex index;
    index.found({"zeta", "Music", "docs/a"});
    const PathRuns first = index.runs();
    index.found({"docs", "Music/a.mp3", "alpha", "zeta"});
    const PathRuns second = index.runs();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second.front(), first.front());

    const auto search = FileSearch::sharing(second);
    EXPECT_EQ(everything(search), (Paths{"Music/", "Music/a.mp3", "alpha", "docs/", "docs/a", "zeta"}));
    const auto found = search.find("A", 3);
    EXPECT_EQ(found.paths, (Paths{"Music/a.mp3", "alpha", "docs/a"}));
    EXPECT_EQ(found.matched, 4u);

    index.built();
    EXPECT_EQ(index.runs(), second);  // nothing to drop: the end of the walk copies nothing
}

TEST(SharedRuns, RemovalsAndReturnsAcrossRunsAndFreshPaths) {
    FileIndex index({"docs", "docs/a", "docs2", "gone"});
    index.runs();
    index.found({"docs/b/c", "docs2"});
    index.vanished("docs");
    EXPECT_EQ(index.files(), (Paths{"docs2", "gone"}));
    EXPECT_EQ(index.size(), 2u);
    index.appeared("docs/a");
    index.built();  // "gone" and "docs" were never confirmed; "docs/a" came back
    EXPECT_EQ(index.files(), (Paths{"docs/a", "docs2"}));
    EXPECT_EQ(everything(FileSearch::sharing(index.runs())), (Paths{"docs/a", "docs2"}));
}

// Paths whose lower-case form is more than their ASCII letters lowered, among plain ones and in
// a run longer than the slices a search lowers at a time.
TEST(SharedRuns, MatchesByTheFullLowerCaseFormWhereItDiffers) {
    Paths paths{"ABC\xff", "CAFÉ/Menu", "café", "\u03a3\u039f\u03a6\u0399\u0391", "\u03a9mega"};
    for (int i = 0; i < 3000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "z/%05d-Report-%s.txt", i, i % 3 == 0 ? "\u00c4RGER" : "plain");
        paths.emplace_back(name);
    }
    std::sort(paths.begin(), paths.end());
    const FileSearch search(paths);
    const std::pair<std::string, Paths> cases[] = {
        {"abc", {"ABC\xff"}},  // not UTF-8: its letters are lowered all the same
        {"ABC\xff", {"ABC\xff"}},
        {"é", {"CAFÉ/Menu", "café"}},
        {"menu", {"CAFÉ/Menu"}},
        {"\u03c3\u03bf\u03c6\u03b9\u03b1", {"\u03a3\u039f\u03a6\u0399\u0391"}},
        {"\u03c9M", {"\u03a9mega"}},
        {"02999-report-pl", {"z/02999-Report-plain.txt"}},
        {"00003-REPORT-ärger", {"z/00003-Report-\u00c4RGER.txt"}},
    };
    for (const auto& [query, want] : cases) {
        const auto found = search.find(query, 10);
        EXPECT_EQ(found.paths, want) << query;
        EXPECT_EQ(found.matched, want.size()) << query;
    }
    EXPECT_EQ(search.find("report ärger", 5).matched, 1000u);
    EXPECT_EQ(search.find("report", 0).matched, 3000u);
}

// Any mix of finds, removals, publications and rebuilds answers as the plain list would.
TEST(SharedRuns, AnswerAsTheWholeListAfterAnyMixOfChanges) {
    const Paths names{"a", "a/b", "a/b/c", "a/B", "a-b", "b", "b/x", "\u00c9t\u00e9", "\u00c9t\u00e9/y", "c"};
    std::mt19937 random(7);
    FileIndex index;
    std::set<std::string> model;
    std::set<std::string> before_rebuild, named;
    bool rebuilding = true;
    for (int step = 0; step < 2000; ++step) {
        const std::string& name = names[random() % names.size()];
        switch (random() % 8) {
            case 0:
            case 1:
            case 2:
                index.appeared(name);
                model.insert(name);
                named.insert(name);
                break;
            case 3:
                index.vanished(name);
                std::erase_if(model, [&](const std::string& p) { return p == name || p.starts_with(name + "/"); });
                break;
            case 4:
            case 5: {
                const auto search = FileSearch::sharing(index.runs());
                const FileSearch whole(Paths(model.begin(), model.end()));
                for (const char* query : {"", "a", "b/", "\u00e9t", "B", "x c"}) {
                    for (std::size_t limit : {1u, 3u, 200u}) {
                        ASSERT_EQ(search.find(query, limit), whole.find(query, limit)) << step << " " << query;
                    }
                }
                break;
            }
            case 6:
                if (random() % 4 == 0) {
                    index.rebuilding();
                    before_rebuild = model;
                    named.clear();
                    rebuilding = true;
                }
                break;
            case 7:
                if (rebuilding && random() % 4 == 0) {
                    index.built();
                    for (const auto& p : before_rebuild) {
                        if (!named.contains(p)) model.erase(p);
                    }
                    rebuilding = false;
                }
                break;
        }
        ASSERT_EQ(index.files(), Paths(model.begin(), model.end())) << step;
        ASSERT_EQ(index.size(), model.size()) << step;
    }
}

}  // namespace

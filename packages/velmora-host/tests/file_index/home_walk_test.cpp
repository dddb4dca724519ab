// The walk of the home and the notices' changes, under the omit rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host_files.hpp"
#include "velmora/host/file_index/file_changes.hpp"
#include "velmora/host/file_index/home_walk.hpp"

namespace {

using namespace velmora::host;
using velmora::config::Omit;
using velmora::host::testing::TempFolder;
using velmora::host::testing::put;
using Paths = std::vector<std::string>;

Paths walked(Directory& directory, const std::string& home, const Omit& omit = {}) {
    auto walk = Walk::create(directory, home, omit);
    EXPECT_TRUE(walk);
    Paths paths;
    while (auto path = walk->next()) paths.push_back(*path);
    EXPECT_EQ(walk->next(), std::nullopt);
    return paths;
}

TEST(HomeWalk, GoesBreadthFirstInByteOrderOfTheNames) {
    TempFolder home;
    put(home / "b/x", "");
    put(home / "a.txt", "");
    put(home / "a/y", "");
    RealDirectory real;
    EXPECT_EQ(walked(real, home.path().string()), (Paths{"a", "a.txt", "b", "a/y", "b/x"}));
    EXPECT_EQ(walked(real, home.path().string() + "/"), (Paths{"a", "a.txt", "b", "a/y", "b/x"}));
}

TEST(HomeWalk, NeitherOffersNorReadsNorWatchesWhatTheRulesOmit) {
    TempFolder home;
    put(home / ".config/x", "");
    put(home / ".bashrc", "");
    put(home / "Documents/d.txt", "");
    std::filesystem::create_directory_symlink(home / "Documents", home / "link");
    std::filesystem::create_directory(home / "\xff");
    put(home / "\xff/under", "");
    Paths watched;
    HomeWatcher watcher([&watched](const std::string& folder) -> velmora::Result<velmora::Unit, velmora::SysError> {
        watched.push_back(folder);
        return velmora::Unit{};
    });
    const std::string root = home.path().string();
    EXPECT_EQ(walked(watcher, root), (Paths{"Documents", "link", "Documents/d.txt"}));
    EXPECT_EQ(watched, (Paths{root, root + "/Documents", root + "/\xff"}));
}

TEST(HomeWalk, RecordsFailedWatchesButNotVanishedDirectories) {
    TempFolder home;
    put(home / "a/x", "");
    put(home / "b/x", "");
    put(home / "c/x", "");
    int calls = 0;
    HomeWatcher watcher([&calls](const std::string&) -> velmora::Result<velmora::Unit, velmora::SysError> {
        ++calls;
        if (calls == 2) return velmora::fail(velmora::SysError(ENOENT));
        if (calls > 2) return velmora::fail(velmora::SysError(ENOSPC + calls - 3));
        return velmora::Unit{};
    });
    EXPECT_EQ(walked(watcher, home.path().string()).size(), 6u);
    auto unwatched = watcher.take_unwatched();
    EXPECT_EQ(unwatched.first, velmora::SysError(ENOSPC));
    EXPECT_EQ(unwatched.count, 2u);
    EXPECT_EQ(watcher.take_unwatched().count, 0u);
}

TEST(HomeWalk, AnUnreadableDirectoryIsOfferedWithoutItsContents) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    TempFolder home;
    put(home / "closed/secret", "");
    ::chmod((home / "closed").c_str(), 0);
    RealDirectory real;
    EXPECT_EQ(walked(real, home.path().string()), Paths{"closed"});
    ::chmod((home / "closed").c_str(), 0700);
}

TEST(FileChanges, TurnsNoticesIntoChangesUnderTheRules) {
    const Omit omit;
    const std::string home = "/h";
    using K = Change::Kind;
    const std::pair<FileNotice, std::vector<Change>> cases[] = {
        {{{"/h/a", "/h/b"}, NoticeKind::Created}, {{K::Appeared, "a"}, {K::Appeared, "b"}}},
        {{{"/h"}, NoticeKind::Created}, {}},
        {{{"/h/.cache/x/y"}, NoticeKind::Created}, {}},
        {{{"/h/docs/.old"}, NoticeKind::Created}, {}},
        {{{"/elsewhere/a", "/hx/a", "/h/\xff"}, NoticeKind::Created}, {}},
        {{{"/h/a"}, NoticeKind::Removed}, {{K::Vanished, "a"}}},
        {{{"/h/a"}, NoticeKind::RenamedFrom}, {{K::Vanished, "a"}}},
        {{{"/h/a"}, NoticeKind::RenamedTo}, {{K::Appeared, "a"}}},
        {{{"/h/.report.tmp", "/h/report.txt"}, NoticeKind::Renamed}, {{K::Appeared, "report.txt"}}},
        {{{"/h/notes.txt", "/h/.notes.txt"}, NoticeKind::Renamed}, {{K::Vanished, "notes.txt"}}},
        {{{"/h/notes.txt", "/h/archive/notes.txt"}, NoticeKind::Renamed},
         {{K::Vanished, "notes.txt"}, {K::Appeared, "archive/notes.txt"}}},
        {{{"/h/a"}, NoticeKind::Modified}, {}},
    };
    for (const auto& [notice, want] : cases) {
        EXPECT_EQ(file_changes::changes(notice, home, omit), want) << notice.paths.front();
    }
}

}  // namespace

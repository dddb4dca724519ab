#include "velmora/replace_file.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace velmora {
namespace {

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/velmora-replace-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
        folder_ = root_ + "/state";
        std::filesystem::create_directory(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    static void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }
    static std::string text_of(const std::string& path) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) found.insert(entry.path().filename());
        return found;
    }
    static mode_t mode_of(const std::string& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        return status.st_mode;
    }

    std::string root_;
    std::string folder_;
};

// The new content arrives whole and nothing but the target is left in the folder, whether
// the target was absent, a file, or a link leading out of the folder (replaced, not followed).
TEST_F(ReplaceFile, TheTargetIsReplacedWholeAndNothingElseIsTouched) {
    const std::string target = folder_ + "/grants.json";
    const std::string outside = root_ + "/outside";
    put(outside, "keep me");
    struct Case {
        const char* name;
        void (*plant)(const std::string& target, const std::string& outside);
    };
    const Case cases[] = {
        {"absent", [](const std::string&, const std::string&) {}},
        {"a file", [](const std::string& t, const std::string&) { put(t, "old"); }},
        {"a link out of the folder", [](const std::string& t, const std::string& o) { ::symlink(o.c_str(), t.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target);
        c.plant(target, outside);
        ASSERT_TRUE(replace_file(target, "new").ok());
        EXPECT_TRUE(S_ISREG(mode_of(target)));
        EXPECT_EQ(text_of(target), "new");
        EXPECT_EQ(text_of(outside), "keep me");
        EXPECT_EQ(names(), std::set<std::string>{"grants.json"});
    }
}

// A write that fails part-way leaves the old content and no temporary behind.
TEST_F(ReplaceFile, AFailedFillKeepsTheOldFileAndLeavesNoTemporary) {
    const std::string target = folder_ + "/index";
    put(target, "old");
    auto replaced = replace_file_with(target, [](int fd) -> Result<Unit, SysError> {
        if (auto part = write_all(fd, "half"); !part) return part;
        return fail(SysError(ENOSPC));
    });
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error(), SysError(ENOSPC));
    EXPECT_EQ(text_of(target), "old");
    EXPECT_EQ(names(), std::set<std::string>{"index"});
}

// A new file takes the mode it is given, less the umask unless it is exact; a replaced one keeps
// its own only when asked.
TEST_F(ReplaceFile, TheModeIsTheGivenOneOrTheOldOneWhenKept) {
    const mode_t mask = ::umask(022);
    const std::string target = folder_ + "/file";
    struct Case {
        const char* name;
        bool exists;
        ReplaceMode mode;
        mode_t expected;
    };
    const Case cases[] = {
        {"new, private", false, {0600, false}, 0600},
        {"new, kept has nothing to keep", false, {0666, true}, 0644},
        {"replaced, not kept", true, {0600, false}, 0600},
        {"replaced, kept", true, {0600, true}, 0751},
        {"new, exact past the umask", false, {0666, false, true}, 0666},
        {"replaced, exact", true, {0604, false, true}, 0604},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target);
        if (c.exists) put(target, "old", 0751);
        ASSERT_TRUE(replace_file(target, "x", c.mode).ok());
        EXPECT_EQ(mode_of(target) & 07777, c.expected);
    }
    ::umask(mask);
}

// A folder that is missing or not writable is reported, not papered over.
TEST_F(ReplaceFile, AnUnusableFolderIsReported) {
    EXPECT_EQ(replace_file(root_ + "/missing/file", "x").error(), SysError(ENOENT));
    EXPECT_EQ(replace_file(folder_ + "/", "x").error(), SysError(EISDIR));
}

}  // namespace
}  // namespace velmora

// The wallpaper record: copies of the pictures, wallpaper.json, and file URIs as paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host_files.hpp"
#include "velmora/host/desktop_files/wallpaper.hpp"

namespace {

using namespace velmora::host;
using velmora::host::testing::TempFolder;
using velmora::host::testing::contents;
using velmora::host::testing::put;
using velmora::protocol::WallpaperTarget;
using std::nullopt;

TEST(Wallpapers, LoadsTheRecordFileOrStartsEmpty) {
    TempFolder dir;
    // A folder with no wallpaper.json loads as an empty record.
    auto empty = Wallpapers::load(dir.path());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->background, nullopt);
    // Unknown keys are ignored and null is accepted.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"{}", nullopt},
        {R"({"lockscreen":null,"background":"/b.png","other":3})", "/b.png"},
    };
    for (const auto& [text, background] : cases) {
        put(dir / "wallpaper.json", text);
        auto loaded = Wallpapers::load(dir.path());
        ASSERT_TRUE(loaded) << text;
        EXPECT_EQ(loaded->background, background);
        EXPECT_EQ(loaded->lockscreen, nullopt);
    }
    // Duplicate keys and wrong types are InvalidData. A truncated text, including an empty file,
    // is UnexpectedEof.
    const std::pair<std::string, velmora::ErrorKind> refused[] = {
        {R"({"background":"/a","background":"/b"})", velmora::ErrorKind::InvalidData},
        {R"({"background":3})", velmora::ErrorKind::InvalidData},
        {R"({"background":"/a")", velmora::ErrorKind::UnexpectedEof},
        {R"({"background":"/a)", velmora::ErrorKind::UnexpectedEof},
        {"", velmora::ErrorKind::UnexpectedEof},
    };
    for (const auto& [text, kind] : refused) {
        put(dir / "wallpaper.json", text);
        EXPECT_EQ(Wallpapers::load(dir.path()).error().kind, kind) << text;
    }
    // A FIFO in its place is refused at once, in words that say why.
    std::filesystem::remove(dir / "wallpaper.json");
    ASSERT_EQ(::mkfifo((dir / "wallpaper.json").c_str(), 0600), 0);
    // IoError equality compares both the kind and the message.
    EXPECT_EQ(Wallpapers::load(dir.path()).error(), (IoError{velmora::ErrorKind::InvalidInput, "not a regular file"}));
}

TEST(Wallpapers, CopiesPicturesAndRemovesTheCopiesNothingNames) {
    TempFolder folder;
    put(folder / "Sea.JPG", "sea");
    put(folder / "Hill.png", "hill");
    put(folder / "README", "readme");
    // Loading a folder that does not exist yet succeeds.
    auto record = Wallpapers::load(folder / "state/wallpaper").value();
    const auto dir = folder / "state/wallpaper";

    // The copy is named by target and stamp and keeps the source extension's case.
    ASSERT_TRUE(record.set(WallpaperTarget::Background, folder / "Sea.JPG", 42));
    EXPECT_EQ(record.background, (dir / "background-42.JPG").string());
    // The record is written compactly, and only the keys that are set appear.
    EXPECT_EQ(contents(dir / "wallpaper.json"), "{\"background\":\"" + (dir / "background-42.JPG").string() + "\"}");

    // Setting Both means nothing names background-42 any longer, so it is removed.
    ASSERT_TRUE(record.set(WallpaperTarget::Both, folder / "Hill.png", 43));
    EXPECT_FALSE(std::filesystem::exists(dir / "background-42.JPG"));
    // The new Both copy replaces both-43, which nothing names any longer.
    ASSERT_TRUE(record.set(WallpaperTarget::Both, folder / "Hill.png", 44));
    EXPECT_FALSE(std::filesystem::exists(dir / "both-43.png"));
    ASSERT_TRUE(record.set(WallpaperTarget::Background, folder / "README", 45));
    EXPECT_TRUE(std::filesystem::exists(dir / "both-44.png"));  // the lock screen still shows it
    // A source without an extension gives a copy without a suffix.
    EXPECT_TRUE(std::filesystem::exists(dir / "background-45"));
    ASSERT_TRUE(record.set(WallpaperTarget::Lockscreen, folder / "Sea.JPG", 46));
    // Once the lock screen moves to a new copy, nothing names both-44, so it goes.
    EXPECT_FALSE(std::filesystem::exists(dir / "both-44.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "background-45"));

    // The reloaded record matches the one in memory.
    auto again = Wallpapers::load(dir).value();
    EXPECT_EQ(again.background, record.background);
    EXPECT_EQ(again.lockscreen, (dir / "lockscreen-46.JPG").string());
}

// The copy has its source's permission bits whatever the umask: a private picture stays private.
TEST(Wallpapers, ACopyKeepsItsSourcesPermissionBits) {
    TempFolder folder;
    // Under umask 022, a newly created file asked for 0666 would come out 0644. The check below
    // proves the copy does not depend on the umask.
    const mode_t mask = ::umask(022);
    auto record = Wallpapers::load(folder / "w").value();
    std::uint64_t stamp = 0;
    for (const mode_t mode : {0600u, 0640u, 0666u, 0444u}) {
        SCOPED_TRACE(mode);
        put(folder / "a.png", "a");
        ASSERT_EQ(::chmod((folder / "a.png").c_str(), mode), 0);
        // Each set uses a new stamp, so every copy gets a fresh name.
        ASSERT_TRUE(record.set(WallpaperTarget::Both, folder / "a.png", ++stamp));
        struct stat status {};
        ASSERT_EQ(::stat(record.background->c_str(), &status), 0);
        // All twelve permission bits are compared.
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(contents(*record.background), "a");
        std::filesystem::remove(folder / "a.png");
    }
    ::umask(mask);
}

TEST(Wallpapers, RefusesSourcesThatAreNoRegularFile) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    auto record = Wallpapers::load(folder / "w").value();
    // A FIFO is refused as InvalidInput.
    auto set = record.set(WallpaperTarget::Both, folder / "pipe", 1);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, velmora::ErrorKind::InvalidInput);
    // A directory as the source is refused too.
    EXPECT_FALSE(record.set(WallpaperTarget::Both, folder.path(), 2));
    // A refused set leaves no record file.
    EXPECT_FALSE(std::filesystem::exists(folder / "w/wallpaper.json"));
}

// A picture past the bound (here a sparse file, which costs nothing to make) is refused before
// any of it is copied, and leaves nothing behind.
TEST(Wallpapers, RefusesAPictureLargerThanTheBound) {
    TempFolder folder;
    put(folder / "huge.png", "");
    // A sparse file one byte over largest_wallpaper.
    ASSERT_EQ(::truncate((folder / "huge.png").c_str(), static_cast<off_t>(largest_wallpaper + 1)), 0);
    auto record = Wallpapers::load(folder / "w").value();
    auto set = record.set(WallpaperTarget::Both, folder / "huge.png", 1);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, velmora::ErrorKind::FileTooLarge);
    // The message is compared exactly.
    EXPECT_EQ(set.error().message, "a wallpaper is at most 134217728 bytes");
    // The state folder is left empty, with neither a partial copy nor a record.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "w"));
}

TEST(Wallpapers, TheRecordFollowsTheFileOnceItIsInPlace) {
    TempFolder folder;
    put(folder / "a.png", "a");
    // A recorded copy that cannot be removed (here a directory in its place).
    std::filesystem::create_directories(folder / "w/stuck");
    put(folder / "w/wallpaper.json", "{\"background\":\"" + (folder / "w/stuck").string() + "\"}");
    auto record = Wallpapers::load(folder / "w").value();
    auto set = record.set(WallpaperTarget::Background, folder / "a.png", 7);
    // The old copy cannot be removed, so set reports failure.
    EXPECT_FALSE(set);
    // Even so, the record already names the new copy.
    EXPECT_EQ(record.background, (folder / "w/background-7.png").string());
    // The file on disk names the new copy as well.
    EXPECT_EQ(Wallpapers::load(folder / "w")->background, record.background);
}

TEST(Wallpapers, RemovesOnlyItsOwnCopiesWhateverTheRecordNames) {
    TempFolder folder;
    put(folder / "a.png", "a");
    put(folder / "keep.txt", "the user's");
    put(folder / "w/sub/nested.png", "nested");
    const auto dir = folder / "w";
    // The planted names are a file outside the folder, a file in a subfolder, a path that climbs
    // out through "..", and the record file itself.
    const std::string planted[] = {
        (folder / "keep.txt").string(),
        (dir / "sub/nested.png").string(),
        (dir / "sub/../../keep.txt").string(),
        (dir / "wallpaper.json").string(),
    };
    for (const std::string& named : planted) {
        put(dir / "wallpaper.json", "{\"background\":\"" + named + "\"}");
        auto record = Wallpapers::load(dir).value();
        // Each set succeeds and removes only copies it made.
        ASSERT_TRUE(record.set(WallpaperTarget::Background, folder / "a.png", 9)) << named;
        EXPECT_EQ(contents(folder / "keep.txt"), "the user's");
        EXPECT_TRUE(std::filesystem::exists(dir / "sub/nested.png"));
        // Each time, the record then names only the new copy.
        EXPECT_EQ(Wallpapers::load(dir)->background, (dir / "background-9.png").string()) << named;
    }
}

TEST(WallpaperDirectory, IsAPrivateFolderOfTheUsersWhenNoStateHomeIsKnown) {
    TempFolder tmp;
    // This lookup stands in for an environment where no variable is set.
    const auto none = [](const std::string&) -> std::optional<std::string> { return nullopt; };
    const auto uid = std::to_string(::getuid());
    // With only HOME set, the folder is $HOME/.local/state/velmora/wallpaper.
    EXPECT_EQ(wallpaper::directory([](const std::string& name) -> std::optional<std::string> {
                  return name == "HOME" ? std::optional<std::string>("/home/u") : nullopt;
              }, tmp.path()).value(),
              "/home/u/.local/state/velmora/wallpaper");
    // With no HOME, the folder is created under the given temp folder as "velmora-<uid>".
    EXPECT_EQ(wallpaper::directory(none, tmp.path()).value(), tmp / ("velmora-" + uid) / "wallpaper");
    struct stat status {};
    ASSERT_EQ(::stat((tmp / ("velmora-" + uid)).c_str(), &status), 0);
    // The folder is created with mode 0700.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    ::chmod((tmp / ("velmora-" + uid)).c_str(), 0777);
    // Once the folder is opened to 0777, it is refused.
    EXPECT_FALSE(wallpaper::directory(none, tmp.path()));
    std::filesystem::remove(tmp / ("velmora-" + uid));
    std::filesystem::create_directory(tmp / "elsewhere");
    std::filesystem::create_directory_symlink(tmp / "elsewhere", tmp / ("velmora-" + uid));
    // A symlink in its place is refused, even though it points at a directory.
    EXPECT_FALSE(wallpaper::directory(none, tmp.path()));
}

TEST(WallpaperLocalPath, DecodesOnlyLocalFileUris) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"file:///home/u/My%20Pictures/a.png", "/home/u/My Pictures/a.png"},
        {"file:///a%C3%A9?#+", "/aé?#+"},
        {"file://localhost/a", nullopt}, {"http:///a", nullopt}, {"FILE:///a", nullopt}, {"file://", nullopt},
        {"file:///a%2", nullopt}, {"file:///a%zz", nullopt}, {"file:///a%FF", nullopt},
        {"file:///etc/passwd%00.png", nullopt},
    };
    for (const auto& [uri, want] : cases) EXPECT_EQ(wallpaper::local_path(uri), want) << uri;
}

}  // namespace

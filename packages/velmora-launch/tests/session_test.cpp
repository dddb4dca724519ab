#include "velmora/launch/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "velmora/testing/temp_folder.hpp"

namespace velmora::launch {
namespace {

namespace fs = std::filesystem;

class SessionTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return folder_.at(name); }

    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    static Session example() {
        return {1, "/run/user/1000/velmora-4242/chrome.sock", "wayland-1", "wayland-1-chrome"};
    }

    velmora::testing::TempFolder folder_;
};

TEST_F(SessionTest, TheDocumentIsWrittenByteForByte) {
    const std::string path = at("session.json");
    ASSERT_TRUE(publish(example(), path).ok());
    EXPECT_EQ(contents(path),
              "{\n"
              "  \"protocol\": 1,\n"
              "  \"chrome_socket\": \"/run/user/1000/velmora-4242/chrome.sock\",\n"
              "  \"wayland_display\": \"wayland-1\",\n"
              "  \"chrome_wayland_display\": \"wayland-1-chrome\"\n"
              "}");
    EXPECT_FALSE(fs::exists(path + ".new"));

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(SessionTest, TheLauncherReadsWhatThePublisherWrites) {
    EXPECT_EQ(json::read<Session>(session_text(example())).value(), example());

    const struct {
        const char* text;
        const char* error;  // empty: read
    } cases[] = {
        {R"({"protocol":2,"chrome_socket":"c","wayland_display":"w","chrome_wayland_display":"x","more":[1]})", ""},
        {R"({"protocol":1,"chrome_socket":"c","chrome_wayland_display":"x"})",
         "missing field `wayland_display` at line 1"},
        {R"({"protocol":1,"protocol":1})", "duplicate field `protocol` at line 1"},
    };
    for (const auto& c : cases) {
        auto read = json::read<Session>(c.text);
        if (*c.error == '\0') {
            EXPECT_TRUE(read.ok()) << c.text;
        } else {
            ASSERT_FALSE(read.ok()) << c.text;
            EXPECT_TRUE(read.error().to_string().starts_with(c.error)) << read.error().to_string();
        }
    }
}

TEST_F(SessionTest, NamesThatAreNotUtf8) {
    Session session = example();
    session.wayland_display = "wayland-\xff";
    const std::string path = at("session.json");
    ASSERT_TRUE(publish(session, path).ok());
    EXPECT_NE(contents(path).find("\"wayland_display\": \"wayland-\xEF\xBF\xBD\""), std::string::npos);

    // A socket path with a replaced byte would name another file: refused, nothing written.
    fs::remove(path);
    session.chrome_socket = "/run/\xfe/chrome.sock";
    auto refused = publish(session, path);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::InvalidData);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SessionTest, FailuresNameThePathAndTheKind) {
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {at("missing/session.json"), "missing/session.json: NotFound"},
        {at("sub/.."), "sub/..: InvalidInput"},
        {"", "could not publish the session to : InvalidInput"},
        {"/", "could not publish the session to /: InvalidInput"},
        {at("s\xffs.json"), "s\xEF\xBF\xBDs.json: NotFound"},
    };
    fs::create_directory(folder_ / "sub");
    for (const auto& c : cases) {
        std::string path = c.path;
        if (path.find('\xff') != std::string::npos) path = at("missing/s\xffs.json");
        auto published = publish(example(), path);
        ASSERT_FALSE(published.ok()) << path;
        const std::string message = published.error().message();
        EXPECT_TRUE(message.starts_with("could not publish the session to ")) << message;
        EXPECT_TRUE(message.ends_with(c.message)) << message;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1);  // sub alone
}

TEST_F(SessionTest, ARenameThatFailsLeavesNoTemporaryFile) {
    const std::string path = at("session.json");
    fs::create_directories(path + "/taken");
    auto published = publish(example(), path);
    ASSERT_FALSE(published.ok());
    EXPECT_EQ(published.error().kind, ErrorKind::IsADirectory);
    EXPECT_FALSE(fs::exists(path + ".new"));
}

TEST_F(SessionTest, ReplacesWhatAnEarlierRunLeft) {
    const std::string path = at("session.json");
    std::ofstream(path) << "old";
    fs::permissions(path, fs::perms::owner_read);
    // A planted link at the temporary name must not carry the document elsewhere.
    const std::string victim = at("victim");
    std::ofstream(victim) << "untouched";
    fs::create_symlink(victim, path + ".new");

    ASSERT_TRUE(publish(example(), path).ok());
    EXPECT_EQ(contents(path), session_text(example()));
    EXPECT_EQ(contents(victim), "untouched");
    // What someone else left there is theirs: neither followed nor taken away.
    EXPECT_TRUE(fs::is_symlink(path + ".new"));
}

}  // namespace
}  // namespace velmora::launch

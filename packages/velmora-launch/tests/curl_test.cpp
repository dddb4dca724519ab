// Fetching through curl, with a curl of the test's own first on PATH that says how it was
// run and answers as told.
#include <cstdlib>

#include <gtest/gtest.h>

#include "program.hpp"
#include "velmora/launch/curl.hpp"

namespace velmora::launch {
namespace {

class Curl : public ::testing::Test {
protected:
    Curl() : path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", (scratch.at("bin") + ":/usr/bin:/bin").c_str(), 1);
    }
    ~Curl() override { ::setenv("PATH", path_.c_str(), 1); }

    // A curl that writes its arguments down, then runs `answer` as a shell script.
    void fake(const std::string& answer) {
        scratch.put("bin/curl", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + scratch.at("arguments") + "\n" + answer,
                    std::filesystem::perms::owner_all);
    }

    testing::Scratch scratch;

private:
    std::string path_;
};

TEST_F(Curl, RunsCurlForHttpOnlyAndSplitsTheBodyFromWhereItLanded) {
    fake("printf 'line one\\nline two\\n\\nhttps://h/landed'\n");
    auto fetched = curl("https://h/");
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    EXPECT_EQ(*fetched, (Fetched{"https://h/landed", "line one\nline two\n"}));
    EXPECT_EQ(testing::contents(scratch.at("arguments")),
              "--silent\n--show-error\n--fail\n--location\n--proto\n=http,https\n--proto-redir\n=http,https\n"
              "--max-filesize\n52428800\n--max-time\n30\n--write-out\n\\n%{url_effective}\n--\nhttps://h/\n");
}

TEST_F(Curl, AFailureIsCurlsOwnWords) {
    fake("echo '  curl: (22) The requested URL returned error: 404 ' >&2\nexit 22\n");
    EXPECT_EQ(curl("https://h/").error(), "curl: (22) The requested URL returned error: 404");
    fake("exit 6\n");
    EXPECT_EQ(curl("https://h/").error(), "");
    fake("printf 'no newline at all'\n");
    EXPECT_EQ(curl("https://h/").error(), "curl did not say where the site landed");
    ::setenv("PATH", scratch.at("nowhere").c_str(), 1);
    EXPECT_EQ(curl("https://h/").error(), "cannot run curl, which fetches the site: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmora::launch

#include "velmora/regular_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "velmora/utf8_file.hpp"

namespace velmora {
namespace {

class RegularFile : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/velmora-regular-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
    }
    void TearDown() override {
        for (const char* name : {"/text", "/pipe"}) ::unlink((folder_ + name).c_str());
        ::rmdir(folder_.c_str());
    }
    std::string folder_;
};

// Only a regular file opens; a FIFO with no writer is refused at once rather than waited on.
TEST_F(RegularFile, OnlyARegularFileOpensAndNothingElseHoldsTheCaller) {
    const std::string text = folder_ + "/text";
    const std::string pipe = folder_ + "/pipe";
    {
        FILE* file = std::fopen(text.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("héllo\n", file);
        std::fclose(file);
    }
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string path;
        int error;  // 0: opened
        const char* text_error;
    };
    const Case cases[] = {
        {text, 0, nullptr},
        {folder_, EISDIR, "Is a directory (os error 21)"},
        {pipe, EINVAL, "not a regular file"},
        {"/dev/zero", EINVAL, "not a regular file"},
        {folder_ + "/missing", ENOENT, "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto opened = open_regular_file(c.path);
        EXPECT_EQ(opened.ok() ? 0 : opened.error().code(), c.error);
        // Every reader says the same, and of a FIFO not "Invalid argument".
        if (c.text_error != nullptr) {
            EXPECT_EQ(opened.error().text(), c.text_error);
        }
        auto read = utf8::file_text(c.path, 100);
        if (c.text_error == nullptr) {
            EXPECT_EQ(read.ok() ? read.value() : read.error(), "héllo\n");
        } else {
            EXPECT_EQ(read.ok() ? read.value() : read.error(), c.text_error);
        }
    }
    EXPECT_EQ(utf8::file_text(text, 3).error(), "larger than the 3 bytes it may have");
}

}  // namespace
}  // namespace velmora

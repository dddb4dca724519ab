// Splitting what a page sends into lines.
#include "velmora/compositor/chrome/line_reader.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmora/owned_fd.hpp"

namespace velmora::compositor {
namespace {

struct Read {
    std::vector<std::string> lines;
    LineReader::Ended ended;
};

// What a reader makes of the bytes, sent by a page that then closes.
Read reading(const std::string& bytes) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    OwnedFd ours(ends[0]);
    std::thread page([fd = ends[1], &bytes] {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    LineReader reader(ours.get());
    Read read;
    for (;;) {
        auto line = reader.next();
        if (!line) {
            read.ended = line.error();
            break;
        }
        read.lines.emplace_back(line.value());
    }
    ours = OwnedFd();  // a page still sending learns that nobody reads
    page.join();
    return read;
}

TEST(LineReader, SplitsAtNewlinesAndEndsWhereTheBytesStopBeingLines) {
    using E = LineReader::Ended;
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
        E ended;
    } cases[] = {
        {"a\nb\r\n\n", {"a", "b", ""}, E::Closed},
        {"one\r\r\n", {"one\r"}, E::Closed},
        {"last without newline", {"last without newline"}, E::Closed},
        {"", {}, E::Closed},
        {"ok\nbad \xff\nnever\n", {"ok"}, E::NotUtf8},
        {"\xc3\xa9t\xc3\xa9\n", {"\xc3\xa9t\xc3\xa9"}, E::Closed},
        {std::string(20000, 'x') + "\n", {std::string(20000, 'x')}, E::Closed},
        {"short\n" + std::string(longest_line + 1, 'x') + "\n", {"short"}, E::TooLong},
    };
    for (const auto& c : cases) {
        const Read read = reading(c.bytes);
        EXPECT_EQ(read.lines, c.lines) << c.bytes.substr(0, 40);
        EXPECT_EQ(read.ended, c.ended) << c.bytes.substr(0, 40);
    }
    // Exactly the limit is still a line.
    EXPECT_EQ(reading(std::string(longest_line, 'x')).lines.size(), 1u);
}

// Without waiting, as the event loop reads: a line cut anywhere goes on at the next call, and
// one turn reads no more than it was allowed.
TEST(LineReader, ALineInPiecesComesWholeAcrossReadsThatDoNotWait) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    OwnedFd ours(ends[0]);
    OwnedFd page(ends[1]);
    LineReader reader(ours.get());
    const auto next = [&reader](std::size_t reads) {
        auto line = reader.next_ready(reads);
        EXPECT_TRUE(line.ok());
        return line.ok() && line.value() ? std::optional<std::string>(*line.value()) : std::nullopt;
    };
    EXPECT_EQ(next(1), std::nullopt);  // nothing sent yet
    const std::string whole = R"({"type":"key","keycode":30,"pressed":true})";
    for (const char piece : whole) {
        ASSERT_EQ(::send(page.get(), &piece, 1, 0), 1);
        EXPECT_EQ(next(1), std::nullopt);
    }
    const auto send_text = [&page](std::string_view text) {
        return ::send(page.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    };
    ASSERT_TRUE(send_text("\nsecond\nthi"));
    EXPECT_EQ(next(1), whole);
    EXPECT_EQ(next(0), "second");  // still in what was read
    EXPECT_EQ(next(0), std::nullopt);  // the rest waits for a read this turn may not make
    ASSERT_TRUE(send_text("rd\n"));
    EXPECT_EQ(next(1), "third");
    page = OwnedFd();
    std::size_t reads = 1;
    auto closed = reader.next_ready(reads);
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error(), LineReader::Ended::Closed);
}

}  // namespace
}  // namespace velmora::compositor

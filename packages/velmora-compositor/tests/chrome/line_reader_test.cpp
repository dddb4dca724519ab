// Splitting what a page sends into lines.
#include "velmora/compositor/chrome/line_reader.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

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

// A page on a thread of its own that sends the bytes and closes; `ours` is the other end.
std::thread page_sending(const std::string& bytes, OwnedFd& ours) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ours = OwnedFd(ends[0]);
    return std::thread([fd = ends[1], &bytes] {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
}

// What a reader makes of the bytes, sent by a page that then closes.
Read reading(const std::string& bytes) {
    OwnedFd ours;
    std::thread page = page_sending(bytes, ours);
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

// A long line's memory goes back once it is handled; a short one's is kept for the next.
TEST(LineReader, ALongLineIsNotKeptAfterItIsHandled) {
    const std::string bytes = std::string(4 << 20, 'x') + "\nshort\n";
    OwnedFd ours;
    std::thread page = page_sending(bytes, ours);
    LineReader reader(ours.get());
    const auto long_line = reader.next();
    const std::size_t long_size = long_line.ok() ? long_line.value().size() : 0;
    reader.let_go_of_a_long_line();
    const std::size_t after_long = reader.capacity();
    const auto short_line = reader.next();
    const std::string short_text = short_line.ok() ? std::string(short_line.value()) : std::string();
    const std::size_t after_short = reader.capacity();
    reader.let_go_of_a_long_line();
    page.join();

    EXPECT_EQ(long_size, std::size_t{4} << 20);
    EXPECT_LE(after_long, kept_line_capacity);
    EXPECT_EQ(short_text, "short");
    EXPECT_EQ(reader.capacity(), after_short);
}

}  // namespace
}  // namespace velmora::compositor

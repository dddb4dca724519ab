// The clipboard's pipes: reads held to their limit and deadline, writes to readers that go or
// never read, and pastes served by a bounded number of threads from shared bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "velmora/compositor/selections/clipboard.hpp"
#include "velmora/compositor/selections/clipboard_reading.hpp"
#include "velmora/compositor/selections/clipboard_serving.hpp"
#include "velmora/testing/eventually.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;

std::pair<OwnedFd, OwnedFd> a_pipe() {
    auto made = clipboard::pipe();
    if (!made) std::abort();
    return std::move(made).value();
}

OwnedFd non_blocking(OwnedFd fd) { return std::move(clipboard::without_blocking(std::move(fd))).value(); }

// Whether bytes wait in the pipe within the time.
bool readable(int fd) {
    pollfd ready{.fd = fd, .events = POLLIN};
    return ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(velmora::testing::patience).count())) == 1;
}

// How many bytes wait in the pipe.
int waiting_in(int fd) {
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

std::string read_all(int fd) {
    std::string out;
    char chunk[65536];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(got));
    return out;
}

TEST(ClipboardTransfer, ReadsUpToTheLimitAndNoFurther) {
    constexpr std::size_t limit = 1'048'576;
    for (const std::size_t length : {limit, limit + 1}) {
        auto [read_end, write_end] = a_pipe();
        std::thread writer([fd = std::move(write_end), length]() mutable {
            const std::string bytes(length, 'x');
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t wrote = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
                if (wrote <= 0) break;
                at += static_cast<std::size_t>(wrote);
            }
        });
        const OwnedFd fd = non_blocking(std::move(read_end));
        auto read = clipboard::read_to_the_end(fd.get(), limit, std::chrono::steady_clock::now() + 30s);
        writer.join();
        if (length == limit) {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(read->size(), limit);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, "the copy is longer than the 1048576 bytes worth keeping");
        }
    }
}

TEST(ClipboardTransfer, APeerThatNeverAnswersTimesOutAndOneThatWentBreaksThePipe) {
    ::signal(SIGPIPE, SIG_IGN);
    auto [read_end, write_end] = a_pipe();
    const OwnedFd reading = non_blocking(std::move(read_end));
    const auto started = std::chrono::steady_clock::now();
    auto read = clipboard::read_to_the_end(reading.get(), 10, started + 100ms);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, clipboard::no_answer);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 99ms) << "poll counts whole milliseconds";

    // A reader that never reads: the pipe fills, and the write gives up at its deadline.
    const OwnedFd writing = non_blocking(std::move(write_end));
    auto stalled = clipboard::write_everything(writing.get(), std::string(1 << 20, 'x'),
                                               std::chrono::steady_clock::now() + 100ms);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().message, clipboard::no_answer);

    auto [gone_read, gone_write] = a_pipe();
    gone_read = OwnedFd();
    const OwnedFd orphan = non_blocking(std::move(gone_write));
    auto broken = clipboard::write_everything(orphan.get(), "x", std::chrono::steady_clock::now() + 1s);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message.find("Broken pipe"), std::string::npos) << broken.error().message;

    auto [empty_read, empty_write] = a_pipe();
    EXPECT_TRUE(clipboard::write_everything(empty_write.get(), "", std::chrono::steady_clock::now()));
}

TEST(PasteServers, PastesBeyondTheThreadsWaitInLineAndBeyondItsRoomAreRefused) {
    ::signal(SIGPIPE, SIG_IGN);
    PasteServers servers(2, 3);
    const auto bytes = std::make_shared<const std::string>(200'000, 'p');  // more than a pipe holds
    std::vector<OwnedFd> readers;
    for (int i = 0; i < 5; ++i) {
        auto [read_end, write_end] = a_pipe();
        EXPECT_TRUE(servers.serve(bytes, std::move(write_end))) << i;
        readers.push_back(std::move(read_end));
        // The first two go to the two threads, which took them once they wrote to their readers.
        if (i == 1) {
            for (const OwnedFd& taken : readers) ASSERT_TRUE(readable(taken.get()));
        }
    }
    // Three pastes wait for those threads, and the line is full.
    auto [refused_read, refused_write] = a_pipe();
    EXPECT_FALSE(servers.serve(bytes, std::move(refused_write)));
    EXPECT_EQ(read_all(refused_read.get()), "") << "a refused paste ends at once";

    for (OwnedFd& reader : readers) EXPECT_EQ(read_all(reader.get()), *bytes);
}

// A copy is whole or nothing: text that is not UTF-8 drops the image read with it.
TEST(CopyReaders, ACopyIsReadWholeOrDroppedWhole) {
    const auto copy = [](const std::string& text, const std::string& image) {
        std::vector<PendingRead> reads;
        for (const auto& [mime, bytes] : {std::pair<std::string, std::string>{"UTF8_STRING", text}, {"image/png", image}}) {
            auto [read_end, write_end] = a_pipe();
            EXPECT_EQ(::write(write_end.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            reads.push_back(PendingRead{mime, std::move(read_end)});
        }
        return read_the_copy(std::move(reads));
    };
    const auto both = copy("words", "pixels");
    ASSERT_TRUE(both);
    EXPECT_EQ(*both->text(), "words");
    EXPECT_EQ(*both->image()->bytes, "pixels");
    const auto empty = copy("", "");
    ASSERT_TRUE(empty) << "an empty copy is a copy";
    EXPECT_EQ(*empty->text(), "");
    EXPECT_FALSE(copy("\xc3\x28", "pixels")) << "not UTF-8";
}

// Only the newest copy can still be wanted: with the one thread busy, a newer copy takes the
// place of one that waited.
TEST(CopyReaders, ANewerCopyReplacesOneThatWaitedForABusyThread) {
    CopyReaders readers(1);
    std::mutex lock;
    std::vector<std::string> delivered;
    const auto deliver = [&](host::clipboard::Contents contents) {
        std::lock_guard hold(lock);
        delivered.push_back(*contents.text());
    };
    const auto copy = [&](OwnedFd fd) {
        std::vector<PendingRead> reads;
        reads.push_back(PendingRead{"text/plain", std::move(fd)});
        readers.read(std::move(reads), deliver);
    };
    ::signal(SIGPIPE, SIG_IGN);
    auto [busy_read, busy_write] = a_pipe();
    ASSERT_EQ(::write(busy_write.get(), "fi", 2), 2);
    copy(std::move(busy_read));
    // The thread took it up once its first bytes are read; it waits for the rest.
    ASSERT_TRUE(velmora::testing::eventually([fd = busy_write.get()] { return waiting_in(fd) == 0; }));
    for (const char* text : {"replaced", "newest"}) {
        auto [read_end, write_end] = a_pipe();
        ASSERT_EQ(::write(write_end.get(), text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
        copy(std::move(read_end));
    }
    ASSERT_EQ(::write(busy_write.get(), "rst", 3), 3);
    busy_write = OwnedFd();
    velmora::testing::eventually([&] {
        std::lock_guard hold(lock);
        return delivered.size() == 2;
    });
    std::lock_guard hold(lock);
    EXPECT_EQ(delivered, (std::vector<std::string>{"first", "newest"}));
}

}  // namespace
}  // namespace velmora::compositor

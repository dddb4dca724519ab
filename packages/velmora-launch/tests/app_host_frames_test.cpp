// The app channel's frames: what ends the input cleanly, what fails, and answers written whole
// with sorted keys, even when notices are written from other threads at the same time.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/launch/app_host/frames.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/testing/temp_folder.hpp"

namespace velmora::launch::app_host {
namespace {

// Encodes a frame length as the four bytes of a uint32 in the machine's own byte order, the same
// way `frames_in` reads it back.
std::string length_of(std::uint32_t length) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

// A descriptor reading `bytes` from a file.
OwnedFd input(const velmora::testing::TempFolder& folder, const std::string& bytes) {
    // The bytes go to a file that is reopened read-only, so `read_frame` meets a true end of input
    // right after them.
    std::ofstream(folder.at("in"), std::ios::binary) << bytes;
    return OwnedFd(::open(folder.at("in").c_str(), O_RDONLY | O_CLOEXEC));
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The bodies of the frames in `bytes`; a frame cut short ends the list with "<cut>".
std::vector<std::string> frames_in(const std::string& bytes) {
    // Mirrors the frame format: a 4-byte length, then exactly that many body bytes, repeated until
    // the input is used up.
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < bytes.size();) {
        std::uint32_t length = 0;
        // Fewer than 4 bytes remain, so there is no whole length left.
        if (bytes.size() - at < 4) return bodies.emplace_back("<cut>"), bodies;
        std::memcpy(&length, bytes.data() + at, 4);
        // The body is shorter than its length says. For example, length 20 followed by 10 bytes
        // ends here with "<cut>".
        if (bytes.size() - at - 4 < length) return bodies.emplace_back("<cut>"), bodies;
        bodies.push_back(bytes.substr(at + 4, length));
        at += 4 + length;
    }
    return bodies;
}

TEST(AppHostFrames, ReadingEndsCleanlyOnlyBetweenFramesOrInsideALength) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> bodies;  // read before the end
        std::optional<std::string> failure;
    };
    // The input may end cleanly only before a frame or partway through a length; a cut body is an
    // error. 16777217 is one byte over 16 MiB and is refused by size alone. A zero length yields
    // one empty body, not an end.
    const std::vector<Case> cases = {
        {"empty input", "", {}, std::nullopt},
        {"two bytes of a length", std::string("\x05\x00", 2), {}, std::nullopt},
        {"two frames in one write", length_of(2) + "{}" + length_of(3) + "[1]", {"{}", "[1]"}, std::nullopt},
        {"a frame, then three bytes", length_of(2) + "{}" + std::string(3, '\0'), {"{}"}, std::nullopt},
        {"a body cut short", length_of(20) + "0123456789", {}, "failed to fill whole buffer"},
        {"a length above 16 MiB", length_of(16777217) + "{}", {},
         "a 16777217-byte message is larger than any file the app edits"},
        {"an empty body", length_of(0), {""}, std::nullopt},
    };
    for (const Case& c : cases) {
        velmora::testing::TempFolder folder;
        const OwnedFd fd = input(folder, c.bytes);
        std::vector<std::string> bodies;
        std::optional<std::string> failure;
        // `read_frame` gives three outcomes: an error stops the loop with a failure, an empty
        // optional is a clean end, and anything else is a body.
        for (;;) {
            auto frame = read_frame(fd.get());
            if (!frame) {
                failure = frame.error();
                break;
            }
            if (!*frame) break;
            bodies.push_back(**frame);
        }
        EXPECT_EQ(bodies, c.bodies) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
    }
}

TEST(AppHostFrames, ABodyOfExactly16MiBIsRead) {
    velmora::testing::TempFolder folder;
    // The body is a JSON string of `largest_body` bytes in all: `largest_body - 2` letters plus
    // the two quotes. The test reads it and parses it to show the limit itself is accepted.
    const std::string body = "\"" + std::string(largest_body - 2, 'a') + "\"";
    const OwnedFd fd = input(folder, length_of(static_cast<std::uint32_t>(body.size())) + body);
    auto frame = read_frame(fd.get());
    ASSERT_TRUE(frame && *frame);
    ASSERT_TRUE(parse_body(**frame));
}

TEST(AppHostFrames, BodiesHoldOneValueWithWhiteSpaceAround) {
    // Whitespace of any of these kinds may surround the single value.
    EXPECT_TRUE(parse_body(" \t\r\n{\"type\":\"read\"}\n"));
    // `{"type":"read"}` is 15 characters. The space is the 16th, so the stray `x` is reported at
    // column 17.
    EXPECT_EQ(parse_body("{\"type\":\"read\"} x").error(), "trailing characters at line 1 column 17");
    EXPECT_EQ(parse_body("").error(), "EOF while parsing a value at line 1 column 0");
    // Two hundred nested arrays are refused even though they are balanced, so `parse_body` does
    // not accept unbounded nesting.
    EXPECT_FALSE(parse_body(std::string(200, '[') + std::string(200, ']')));
}

TEST(AppHostFrames, AnAnswerIsOneFrameWithEveryObjectsKeysInByteOrder) {
    velmora::testing::TempFolder folder;
    const OwnedFd out(::open(folder.at("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    Output output(out.get());
    ASSERT_TRUE(output.say(json::Value(json::Object{{"type", "changed"}})));
    // Keys deliberately out of byte order, a null id, a NaN and a duplicate key. Each is expected
    // to be normalized in the written frame.
    const json::Value nested(json::Object{
        {"z", json::Value(json::Array{json::Value(json::Object{{"b", 1}, {"B", 2}, {"a", 3}})})},
        {"id", json::Value()},
        {"a", json::Value(std::nan(""))},
        {"dup", 1},
        {"dup", 2},
    });
    ASSERT_TRUE(output.say(nested));
    const std::string bytes = contents(folder.at("out"));
    // The first frame opens the file: a length of 0x12, which is 18, then the 18-byte body. That
    // makes 4 + 18 = 22 bytes in all.
    EXPECT_EQ(bytes.substr(0, 22), std::string("\x12\x00\x00\x00", 4) + "{\"type\":\"changed\"}");
    // Keys are sorted by byte, so `B` comes before `a`, which comes before `b`. NaN is written as
    // null, and the duplicate `dup` keeps its later value, 2.
    EXPECT_EQ(frames_in(bytes), (std::vector<std::string>{
                                    "{\"type\":\"changed\"}",
                                    "{\"a\":null,\"dup\":2,\"id\":null,\"z\":[{\"B\":2,\"a\":3,\"b\":1}]}",
                                }));
}

TEST(AppHostFrames, AnAnswerAbove16MiBWritesNothing) {
    velmora::testing::TempFolder folder;
    const OwnedFd out(::open(folder.at("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    Output output(out.get());
    // {"t":"…"} is 8 bytes around the text.
    auto said = output.say(json::Value(json::Object{{"t", json::Value(std::string(20000000 - 8, 'x'))}}));
    ASSERT_FALSE(said);
    // `too_large` separates a size refusal from a failed write.
    EXPECT_TRUE(said.error().too_large);
    EXPECT_EQ(said.error().message(), "cannot answer the app: a 20000000-byte reply is larger than an app takes");
    // An oversized answer writes nothing at all, not even its length prefix.
    EXPECT_EQ(contents(folder.at("out")), "");
    // Exactly at the limit it goes out.
    ASSERT_TRUE(output.say(json::Value(json::Object{{"t", json::Value(std::string(largest_body - 8, 'x'))}})));
    // The file holds the 4-byte length plus a body of exactly `largest_body` bytes.
    EXPECT_EQ(contents(folder.at("out")).size(), 4 + largest_body);
}

TEST(AppHostFrames, AFailingOutputIsNamed) {
    int ends[2];
    // With the read end closed, any write to the pipe fails with EPIPE.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    const OwnedFd write_end(ends[1]);
    // Ignoring SIGPIPE makes the failed write return an error instead of ending the test process.
    std::signal(SIGPIPE, SIG_IGN);
    Output output(write_end.get());
    auto said = output.say(json::Value(json::Object{{"type", "changed"}}));
    ASSERT_FALSE(said);
    EXPECT_FALSE(said.error().too_large);
    // The message carries the system's text and number for EPIPE.
    EXPECT_EQ(said.error().message(), "cannot answer the app: Broken pipe (os error 32)");
}

TEST(AppHostFrames, FramesFromManyThreadsNeverInterleave) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const OwnedFd read_end(ends[0]);
    // The write end is held in an optional so it can be closed before the reader is joined.
    // Closing it gives the reader its end of file.
    std::optional<OwnedFd> write_end(OwnedFd{ends[1]});
    Output output(write_end->get());
    std::string got;
    // The reader drains the pipe while the writers run; otherwise the writers would block once the
    // pipe's buffer filled.
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) got.append(buffer, std::size_t(n));
    });
    // Bodies larger than a pipe's buffer, so that a write is split by the system.
    const std::string big(200000, 'b');
    {
        std::vector<std::thread> writers;
        for (int w = 0; w < 4; ++w) {
            writers.emplace_back([&, w] {
                for (int i = 0; i < 20; ++i)
                    ASSERT_TRUE(output.say(json::Value(json::Object{{"w", w}, {"text", json::Value(big)}})));
            });
        }
        for (auto& writer : writers) writer.join();
    }
    // Closing the only write end ends the reader's loop.
    write_end.reset();
    reader.join();
    const auto bodies = frames_in(got);
    // Four writers each send 20 answers, so 80 frames are expected. Each one must parse on its
    // own, which fails if any two frames were interleaved.
    ASSERT_EQ(bodies.size(), 80u);
    for (const auto& body : bodies) EXPECT_TRUE(parse_body(body)) << body.substr(0, 40);
}

}  // namespace
}  // namespace velmora::launch::app_host

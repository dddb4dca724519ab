/*
 * Reads and writes length-prefixed JSON frames: a 4-byte length in host byte order, then that many
 * body bytes. read_frame treats input that ends before a full length as the clean end, and
 * parse_body turns a body into a JSON value. Output::say sorts and serializes a value, checks it
 * against largest_body, and writes the whole frame under a lock. Frames from different threads
 * therefore don't interleave.
 */
#include "velmora/launch/app_host/frames.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::launch::app_host {

namespace {

// Reads until `size` bytes are in or the input ends; how many came.
Result<std::size_t, SysError> read_up_to(int fd, char* into, std::size_t size) {
    // Only a short count, never an error, signals the end of input; callers compare it with the
    // size they asked for.
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(SysError::last());
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// write may take fewer bytes than asked, so the loop advances past each partial write and retries
// on EINTR.
Result<Unit, SysError> write_all(int fd, const char* from, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, from, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(SysError::last());
        from += n;
        size -= static_cast<std::size_t>(n);
    }
    return Unit{};
}

}  // namespace

Result<std::optional<std::string>, std::string> read_frame(int fd) {
    char length_bytes[4];
    auto got = read_up_to(fd, length_bytes, sizeof length_bytes);
    if (!got) return fail(got.error().text());
    // Fewer than 4 bytes, including none, counts as the peer having closed, so it gives an empty
    // optional rather than an error.
    if (*got < sizeof length_bytes) return std::optional<std::string>();
    std::uint32_t length = 0;
    std::memcpy(&length, length_bytes, sizeof length);
    // Checked before allocating, so a garbage length can't make the string below claim up to 4
    // GiB.
    if (length > largest_body)
        return fail("a " + std::to_string(length) + "-byte message is larger than any file the app edits");
    std::string body(length, '\0');
    got = read_up_to(fd, body.data(), body.size());
    if (!got) return fail(got.error().text());
    // Input that ends inside a body is an error, unlike input that ends before a length.
    if (*got < body.size()) return fail(std::string("failed to fill whole buffer"));
    return std::optional<std::string>(std::move(body));
}

Result<json::Value, std::string> parse_body(const std::string& body) {
    auto value = json::parse(body);
    if (!value) return fail(value.error().to_string());
    return std::move(value).value();
}

Result<Unit, SayError> Output::say(json::Value value) {
    std::lock_guard hold(lock_);
    std::string frame;
    frame.reserve(128);
    // The first 4 bytes are held for the length, filled once the body's size is known, so one
    // buffer goes out in one write_all.
    frame.resize(4);
    json::write(frame, json::sorted(std::move(value)));
    const std::size_t body = frame.size() - 4;
    // too_large is true only here, marking a reply the caller may replace with a refusal; write
    // failures carry false.
    if (body > largest_body)
        return fail(SayError{true, "a " + std::to_string(body) + "-byte reply is larger than an app takes"});
    const auto length = static_cast<std::uint32_t>(body);
    std::memcpy(frame.data(), &length, sizeof length);
    if (auto written = write_all(fd_, frame.data(), frame.size()); !written)
        return fail(SayError{false, written.error().text()});
    return Unit{};
}

}  // namespace velmora::launch::app_host

#pragma once
// The app channel: each frame is a 4-byte length in the host's byte order, then that many
// bytes of compact JSON. Answers and change notices share one output, one whole frame at a
// time.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/json/value.hpp"
#include "velmora/result.hpp"

namespace velmora::launch::app_host {

// The largest body either way: 16 MiB.
inline constexpr std::size_t largest_body = 16 * 1024 * 1024;

// The next body from `fd`; none when the input ends between frames or inside a length. The
// failure text is what follows "cannot read the app: ".
Result<std::optional<std::string>, std::string> read_frame(int fd);

// The one value a body holds, white space around it allowed; the reader's message otherwise.
Result<json::Value, std::string> parse_body(const std::string& body);

// Why a frame was not written.
struct SayError {
    bool too_large = false;  // nothing was written: the answer may be replaced
    std::string text;        // "a 20000000-byte reply is larger than an app takes", or the system's

    // "cannot answer the app: <text>"
    std::string message() const { return "cannot answer the app: " + text; }
};

// Standard output, or any other descriptor, behind the lock that keeps frames whole.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}

    // Writes `value` as one frame, its objects' keys in ascending byte order. The body is
    // encoded whole before anything is written, so that an answer above the limit writes
    // nothing.
    Result<Unit, SayError> say(json::Value value);

private:
    std::mutex lock_;
    int fd_;
};

using SharedOutput = std::shared_ptr<Output>;

}  // namespace velmora::launch::app_host

#pragma once
// The lines a page sends: split at each newline, one carriage return before it dropped. A final
// line without a newline still counts once the page closes. A line that is not UTF-8, or longer
// than 16 MiB, ends the connection rather than growing without bound.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/result.hpp"

namespace velmora::compositor {

inline constexpr std::size_t longest_line = std::size_t{16} << 20;

class LineReader {
public:
    enum class Ended { Closed, Failed, NotUtf8, TooLong };

    explicit LineReader(int socket) : socket_(socket) {}
    // The next line, valid until the next call.
    Result<std::string_view, Ended> next();
    // The next line the socket already holds, without waiting: nothing yet once the socket is
    // empty or `reads_left` reads were spent; a line cut there goes on at the next call.
    Result<std::optional<std::string_view>, Ended> next_ready(std::size_t& reads_left);
    // Wipes the last line and what the buffer held of it, for a line that carried a secret.
    void wipe_what_was_read();

private:
    // Nothing yet only when `reads_left` is given.
    Result<std::optional<std::string_view>, Ended> read_line(std::size_t* reads_left);

    int socket_;
    std::array<char, 8192> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::string line_;
    bool closed_ = false;
    bool within_a_line_ = false;  // line_ holds the start of a line not yet ended
};

}  // namespace velmora::compositor

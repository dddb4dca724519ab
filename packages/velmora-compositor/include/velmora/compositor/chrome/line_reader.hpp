#pragma once
// The lines a page sends: split at each newline, one carriage return before it dropped. A final
// line without a newline still counts once the page closes. A line that is not UTF-8, or longer
// than 16 MiB, ends the connection rather than growing without bound.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "velmora/result.hpp"

namespace velmora::compositor {

inline constexpr std::size_t longest_line = std::size_t{16} << 20;
// What the reader keeps between lines for the next one; a longer line's memory is given back.
inline constexpr std::size_t kept_line_capacity = std::size_t{64} << 10;

class LineReader {
public:
    enum class Ended { Closed, Failed, NotUtf8, TooLong };

    explicit LineReader(int socket) : socket_(socket) {}
    // The next line, valid until the next call.
    Result<std::string_view, Ended> next();
    // Wipes the last line and what the buffer held of it, for a line that carried a secret.
    void wipe_what_was_read();
    // Gives back what a line longer than `kept_line_capacity` took.
    void let_go_of_a_long_line();
    std::size_t capacity() const { return line_.capacity(); }

private:
    int socket_;
    std::array<char, 8192> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::string line_;
    bool closed_ = false;
};

}  // namespace velmora::compositor

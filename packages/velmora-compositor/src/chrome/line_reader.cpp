#include "velmora/compositor/chrome/line_reader.hpp"

#include <string.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "velmora/utf8.hpp"

namespace velmora::compositor {

Result<std::string_view, LineReader::Ended> LineReader::next() {
    auto line = read_line(nullptr);
    if (!line) return fail(line.error());
    return *line.value();
}

Result<std::optional<std::string_view>, LineReader::Ended> LineReader::next_ready(std::size_t& reads_left) {
    return read_line(&reads_left);
}

Result<std::optional<std::string_view>, LineReader::Ended> LineReader::read_line(std::size_t* reads_left) {
    if (closed_) return fail(Ended::Closed);
    if (!within_a_line_) line_.clear();
    within_a_line_ = true;
    for (;;) {
        if (start_ == end_) {
            if (reads_left != nullptr && *reads_left == 0) return std::optional<std::string_view>();
            const ssize_t got =
                ::recv(socket_, buffer_.data(), buffer_.size(), reads_left != nullptr ? MSG_DONTWAIT : 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                if (reads_left != nullptr && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return std::optional<std::string_view>();
                return fail(Ended::Failed);
            }
            if (reads_left != nullptr) --*reads_left;
            if (got == 0) {
                closed_ = true;
                if (line_.empty()) return fail(Ended::Closed);
                break;  // the last line, without its newline
            }
            start_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const char* from = buffer_.data() + start_;
        const auto* newline = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
        const std::size_t taken = newline != nullptr ? static_cast<std::size_t>(newline - from) : end_ - start_;
        if (line_.size() + taken > longest_line) return fail(Ended::TooLong);
        line_.append(from, taken);
        start_ += taken;
        if (newline != nullptr) {
            ++start_;
            break;
        }
    }
    within_a_line_ = false;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (!utf8::valid(line_)) return fail(Ended::NotUtf8);
    return std::optional<std::string_view>(line_);
}

void LineReader::wipe_what_was_read() {
    line_.resize(line_.capacity());
    explicit_bzero(line_.data(), line_.size());
    line_.clear();
    explicit_bzero(buffer_.data(), start_);
}

}  // namespace velmora::compositor

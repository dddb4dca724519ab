#include "velmora/compositor/chrome/line_reader.hpp"

#include <string.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "velmora/utf8.hpp"

namespace velmora::compositor {

Result<std::string_view, LineReader::Ended> LineReader::next() {
    if (closed_) return fail(Ended::Closed);
    line_.clear();
    for (;;) {
        if (start_ == end_) {
            const ssize_t got = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail(Ended::Failed);
            }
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
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (!utf8::valid(line_)) return fail(Ended::NotUtf8);
    return std::string_view(line_);
}

void LineReader::wipe_what_was_read() {
    line_.resize(line_.capacity());
    explicit_bzero(line_.data(), line_.size());
    line_.clear();
    explicit_bzero(buffer_.data(), start_);
}

void LineReader::let_go_of_a_long_line() {
    if (line_.capacity() > kept_line_capacity) std::string().swap(line_);
}

}  // namespace velmora::compositor

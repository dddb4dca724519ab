// The HTTP side of an answer: status line, headers, and the body by length or in chunks.
#include <limits>

#include "velmora/host/printing/cups.hpp"
#include "velmora/text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host::cups {

namespace {

CupsError not_http() { return {CupsError::Kind::NotHttp, {}, 0}; }

// Lowers only ASCII letters, byte by byte, so multi-byte UTF-8 sequences pass through unchanged;
// header names and the transfer coding are compared in lower case through this.
std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

struct Header {
    std::string name;  // lower case
    std::string_view value;
};

// Returns the first header with that lower-case name, so a repeated header counts only where it
// first appears; null when absent.
const Header* find(const std::vector<Header>& headers, std::string_view name) {
    for (const Header& header : headers) {
        if (header.name == name) return &header;
    }
    return nullptr;
}

}  // namespace

Result<std::string, CupsError> http_body(std::string_view answer) {
    // The head ends at the first blank line, and everything after those four bytes is the body,
    // plain or chunked.
    const std::size_t end = answer.find("\r\n\r\n");
    if (answer.size() < 4 || end == std::string_view::npos) return fail(not_http());
    const std::string_view head = answer.substr(0, end);
    const std::string_view after = answer.substr(end + 4);
    if (!utf8::valid(head)) return fail(not_http());

    // Splits the head on CRLF; the last piece has no CRLF after it, so find gives npos, substr
    // takes the rest and the loop stops, which leaves lines with at least one entry for front()
    // below.
    std::vector<std::string_view> lines;
    for (std::string_view rest = head;;) {
        const std::size_t crlf = rest.find("\r\n");
        lines.push_back(rest.substr(0, crlf));
        if (crlf == std::string_view::npos) break;
        rest.remove_prefix(crlf + 2);
    }
    const std::string_view status_line = lines.front();
    if (!status_line.starts_with("HTTP/1.")) return fail(not_http());
    const std::size_t first_space = status_line.find(' ');
    if (first_space == std::string_view::npos) return fail(not_http());
    const std::string_view after_space = status_line.substr(first_space + 1);
    // The status is the text between the first and second space, e.g. "HTTP/1.1 404 Not Found"
    // gives 404; the cap at the uint16 maximum keeps the cast below from truncating.
    const auto status = velmora::text::unsigned_number(after_space.substr(0, after_space.find(' ')), 10,
                                                       std::numeric_limits<std::uint16_t>::max());
    if (!status) return fail(not_http());
    // Any status but 200 is reported with its code instead of a body.
    if (*status != 200) return fail(CupsError{CupsError::Kind::HttpStatus, {}, static_cast<std::uint16_t>(*status)});

    std::vector<Header> headers;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        // A line without a colon is skipped instead of failing the answer.
        if (colon == std::string_view::npos) continue;
        headers.push_back({ascii_lowered(velmora::text::trimmed(lines[i].substr(0, colon))),
                           velmora::text::trimmed(lines[i].substr(colon + 1))});
    }
    // Chunked coding is checked first, so it wins when Content-Length is also present.
    if (const Header* coding = find(headers, "transfer-encoding");
        coding && ascii_lowered(coding->value) == "chunked") {
        return dechunked(after);
    }
    if (const Header* length = find(headers, "content-length")) {
        if (const auto bytes = velmora::text::unsigned_number(length->value)) {
            // A declared length beyond the received bytes means the answer was cut short; bytes
            // past the length are dropped.
            if (*bytes > after.size()) return fail(not_http());
            return std::string(after.substr(0, static_cast<std::size_t>(*bytes)));
        }
    }
    // Without a usable Content-Length the body is all that follows the head, since the answer was
    // read until the connection closed.
    return std::string(after);
}

// Joins chunk data: each chunk is a hex size line, optionally with ;extensions, then that many
// bytes and two closing bytes; a zero size ends the body and anything after it is ignored. E.g.
// "5\r\nhello\r\n0\r\n\r\n" yields "hello".
Result<std::string, CupsError> dechunked(std::string_view body) {
    std::string data;
    for (;;) {
        const std::size_t crlf = body.find("\r\n");
        // Running out of input before the zero-size chunk fails, so a truncated chunked body is
        // not returned as complete.
        if (body.size() < 2 || crlf == std::string_view::npos) return fail(not_http());
        std::string_view size_line = body.substr(0, crlf);
        if (!utf8::valid(size_line)) return fail(not_http());
        size_line = velmora::text::trimmed(size_line.substr(0, size_line.find(';')));
        const auto size = velmora::text::unsigned_number(size_line, 16);
        if (!size) return fail(not_http());
        if (*size == 0) return data;
        body.remove_prefix(crlf + 2);
        // The size is compared with what remains before the cast and append, so a huge hex size
        // fails instead of reading past the end.
        if (*size > body.size()) return fail(not_http());
        data.append(body.substr(0, static_cast<std::size_t>(*size)));
        body.remove_prefix(static_cast<std::size_t>(*size));
        if (body.size() < 2) return fail(not_http());
        body.remove_prefix(2);
    }
}

}  // namespace velmora::host::cups

#include <charconv>
#include <cmath>
#include <cstring>

#include "velmora/json/text_reader.hpp"
#include "velmora/utf8.hpp"

namespace velmora::json {
namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether any of eight bytes is a quotation mark, a backslash or a control character.
inline bool special_byte(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t control = (w - ones * 0x20) & ~w;
    std::uint64_t q = w ^ (ones * '"');
    std::uint64_t quote = (q - ones) & ~q;
    std::uint64_t b = w ^ (ones * '\\');
    std::uint64_t backslash = (b - ones) & ~b;
    return (control | quote | backslash) & highs;
}

}  // namespace

Error TextReader::position_error(std::string message, std::size_t index) const {
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return Error{std::move(message), line, static_cast<std::uint32_t>(index - line_start)};
}

Fault TextReader::peek_error(const char* message) {
    return position_error(message, std::min(text_.size(), index_ + 1));
}

Fault TextReader::error_here(const char* message) { return position_error(message, index_); }

void TextReader::fix_position(Fault& f) const {
    if (f && !f.error().has_position()) {
        Error positioned = position_error(std::move(f.error().message), index_);
        f.error() = std::move(positioned);
    }
}

int TextReader::skip_whitespace() {
    while (index_ < text_.size()) {
        char c = text_[index_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++index_;
    }
    return -1;
}

Fault TextReader::enter_level() {
    if (--remaining_depth_ == 0) return peek_error("recursion limit exceeded");
    return {};
}

Fault TextReader::end() {
    if (skip_whitespace() >= 0) return peek_error("trailing characters");
    return {};
}

Fault TextReader::end_seq() {
    int peek = skip_whitespace();
    if (peek == ']') {
        eat();
        return {};
    }
    if (peek == ',') {
        eat();
        if (skip_whitespace() == ']') return peek_error("trailing comma");
        return peek_error("trailing characters");
    }
    if (peek >= 0) return peek_error("expected `,` or `]`");
    return peek_error("EOF while parsing a list");
}

Fault TextReader::end_map() {
    int peek = skip_whitespace();
    if (peek == '}') {
        eat();
        return {};
    }
    if (peek == ',') return peek_error("trailing comma");
    if (peek >= 0) return peek_error("trailing characters");
    return peek_error("EOF while parsing an object");
}

Fault TextReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (index_ >= text_.size()) return error_here("EOF while parsing a value");
        if (text_[index_++] != expected) return error_here("expected ident");
    }
    return {};
}

Fault TextReader::parse_str(std::string_view& out) {
    const std::size_t start = index_;
    const std::size_t n = text_.size();
    const char* p = text_.data();
    // Fast path: no escapes. Eight bytes at a time; UTF-8 is checked only when a byte above
    // ASCII went by.
    std::size_t i = index_;
    std::uint64_t high = 0;
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (special_byte(w)) break;
        high |= w;
        i += 8;
    }
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        high |= c;
        ++i;
    }
    if (i < n && p[i] == '"') {
        index_ = i + 1;
        out = text_.substr(start, i - start);
        if ((high & 0x8080808080808080ULL) && !utf8::valid(out)) return error_here("invalid unicode code point");
        return {};
    }
    scratch_.assign(p + start, i - start);
    index_ = i;
    for (;;) {
        if (index_ >= n) return error_here("EOF while parsing a string");
        unsigned char c = static_cast<unsigned char>(p[index_]);
        if (c == '"') {
            ++index_;
            out = scratch_;
            if (!utf8::valid(out)) return error_here("invalid unicode code point");
            return {};
        }
        if (c < 0x20) {
            ++index_;
            return error_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c != '\\') {
            std::size_t run = index_;
            while (run < n) {
                unsigned char d = static_cast<unsigned char>(p[run]);
                if (d == '"' || d == '\\' || d < 0x20) break;
                ++run;
            }
            scratch_.append(p + index_, run - index_);
            index_ = run;
            continue;
        }
        ++index_;
        if (index_ >= n) return error_here("EOF while parsing a string");
        char e = p[index_++];
        switch (e) {
            case '"': scratch_ += '"'; break;
            case '\\': scratch_ += '\\'; break;
            case '/': scratch_ += '/'; break;
            case 'b': scratch_ += '\b'; break;
            case 'f': scratch_ += '\f'; break;
            case 'n': scratch_ += '\n'; break;
            case 'r': scratch_ += '\r'; break;
            case 't': scratch_ += '\t'; break;
            case 'u': {
                auto hex4 = [&](std::uint32_t& v) -> Fault {
                    if (index_ + 4 > n) {
                        index_ = n;
                        return error_here("EOF while parsing a string");
                    }
                    v = 0;
                    for (int k = 0; k < 4; ++k) {
                        int h = hex_value(static_cast<unsigned char>(p[index_++]));
                        if (h < 0) return error_here("invalid escape");
                        v = (v << 4) | static_cast<std::uint32_t>(h);
                    }
                    return {};
                };
                std::uint32_t cp = 0;
                VELMORA_JSON_TRY(hex4(cp));
                if (cp >= 0xDC00 && cp <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (index_ >= n) return error_here("EOF while parsing a string");
                    if (p[index_] != '\\') {
                        ++index_;
                        return error_here("unexpected end of hex escape");
                    }
                    ++index_;
                    if (index_ >= n) return error_here("EOF while parsing a string");
                    if (p[index_] != 'u') {
                        ++index_;
                        return error_here("unexpected end of hex escape");
                    }
                    ++index_;
                    std::uint32_t low = 0;
                    VELMORA_JSON_TRY(hex4(low));
                    if (low < 0xDC00 || low > 0xDFFF) return error_here("lone leading surrogate in hex escape");
                    cp = (((cp - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
                }
                utf8::append(scratch_, static_cast<char32_t>(cp));
                break;
            }
            default:
                return error_here("invalid escape");
        }
    }
}

Fault TextReader::parse_number(bool positive, Number& out) {
    const std::size_t n = text_.size();
    const char* p = text_.data();
    const std::size_t digits_start = index_;
    if (index_ >= n) return error_here("EOF while parsing a value");
    char first = p[index_++];
    std::uint64_t significand = 0;
    bool overflow = false;
    if (first == '0') {
        if (index_ < n && p[index_] >= '0' && p[index_] <= '9') return peek_error("invalid number");
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        while (index_ < n && p[index_] >= '0' && p[index_] <= '9') {
            std::uint64_t d = static_cast<std::uint64_t>(p[index_] - '0');
            if (!overflow && (significand > (UINT64_MAX - d) / 10)) overflow = true;
            if (!overflow) significand = significand * 10 + d;
            ++index_;
        }
    } else {
        return error_here("invalid number");
    }
    bool is_float = overflow;
    bool negative_exponent = false;
    if (index_ < n && p[index_] == '.') {
        is_float = true;
        ++index_;
        std::size_t frac = index_;
        while (index_ < n && p[index_] >= '0' && p[index_] <= '9') ++index_;
        if (index_ == frac) {
            if (index_ < n) return peek_error("invalid number");
            return peek_error("EOF while parsing a value");
        }
    }
    if (index_ < n && (p[index_] == 'e' || p[index_] == 'E')) {
        is_float = true;
        ++index_;
        if (index_ < n && (p[index_] == '+' || p[index_] == '-')) {
            negative_exponent = p[index_] == '-';
            ++index_;
        }
        if (index_ >= n) return error_here("EOF while parsing a value");
        char d = p[index_++];
        if (d < '0' || d > '9') return error_here("invalid number");
        while (index_ < n && p[index_] >= '0' && p[index_] <= '9') ++index_;
    }
    if (!is_float) {
        if (positive) {
            out = Number{Number::Kind::Unsigned, significand, 0, 0};
        } else if (significand == 0 || significand > static_cast<std::uint64_t>(INT64_MAX) + 1) {
            // "-0" and integers below the signed range are read as floats.
            out = Number{Number::Kind::Float, 0, 0, -static_cast<double>(significand)};
        } else {
            out = Number{Number::Kind::Signed, 0, static_cast<std::int64_t>(0 - significand), 0};
        }
        return {};
    }
    double value = 0;
    auto r = std::from_chars(p + digits_start, p + index_, value);
    if (r.ec == std::errc::result_out_of_range) {
        if (!negative_exponent) return error_here("number out of range");
        value = 0;
    }
    if (std::isinf(value)) return error_here("number out of range");
    out = Number{Number::Kind::Float, 0, 0, positive ? value : -value};
    return {};
}

Fault TextReader::peek_invalid_type_fault(const std::string& expected) {
    int peek = index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : 0;
    Fault f;
    switch (peek) {
        case 'n':
            eat();
            VELMORA_JSON_TRY(parse_ident("ull"));
            f = invalid_type(Unexpected::unit(), expected);
            break;
        case 't':
            eat();
            VELMORA_JSON_TRY(parse_ident("rue"));
            f = invalid_type(Unexpected::of_bool(true), expected);
            break;
        case 'f':
            eat();
            VELMORA_JSON_TRY(parse_ident("alse"));
            f = invalid_type(Unexpected::of_bool(false), expected);
            break;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            bool positive = peek != '-';
            if (!positive) eat();
            Number n;
            VELMORA_JSON_TRY(parse_number(positive, n));
            Unexpected u = n.kind == Number::Kind::Unsigned ? Unexpected::of_unsigned(n.u)
                           : n.kind == Number::Kind::Signed ? Unexpected::of_signed(n.i)
                                                            : Unexpected::of_float(n.f);
            f = invalid_type(u, expected);
            break;
        }
        case '"': {
            eat();
            std::string_view s;
            VELMORA_JSON_TRY(parse_str(s));
            f = invalid_type(Unexpected::of_str(s), expected);
            break;
        }
        case '[': f = invalid_type(Unexpected::seq(), expected); break;
        case '{': f = invalid_type(Unexpected::map(), expected); break;
        default: return peek_error("expected value");
    }
    fix_position(f);
    return f;
}

Fault TextReader::ignore_value() {
    // An explicit stack of open brackets, so that skipping never recurses.
    std::string stack;
    for (;;) {
        int peek = skip_whitespace();
        if (peek < 0) return peek_error("EOF while parsing a value");
        switch (peek) {
            case 'n': eat(); VELMORA_JSON_TRY(parse_ident("ull")); break;
            case 't': eat(); VELMORA_JSON_TRY(parse_ident("rue")); break;
            case 'f': eat(); VELMORA_JSON_TRY(parse_ident("alse")); break;
            case '-':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': {
                bool positive = peek != '-';
                if (!positive) eat();
                Number n;
                VELMORA_JSON_TRY(parse_number(positive, n));
                break;
            }
            case '"': {
                eat();
                std::string_view s;
                VELMORA_JSON_TRY(parse_str(s));
                break;
            }
            case '[':
            case '{': {
                VELMORA_JSON_TRY(enter_level());
                eat();
                stack += static_cast<char>(peek);
                int next = skip_whitespace();
                if (peek == '[' && next == ']') {
                    eat();
                    leave_level();
                    stack.pop_back();
                    break;
                }
                if (peek == '{') {
                    if (next == '}') {
                        eat();
                        leave_level();
                        stack.pop_back();
                        break;
                    }
                    if (next < 0) return peek_error("EOF while parsing an object");
                    if (next != '"') return peek_error("key must be a string");
                    eat();
                    std::string_view key;
                    VELMORA_JSON_TRY(parse_str(key));
                    int colon = skip_whitespace();
                    if (colon < 0) return peek_error("EOF while parsing an object");
                    if (colon != ':') return peek_error("expected `:`");
                    eat();
                }
                continue;  // the first element or member value
            }
            default:
                return peek_error("expected value");
        }
        // A value is complete: close brackets or move to the next element.
        for (;;) {
            if (stack.empty()) return {};
            char frame = stack.back();
            int next = skip_whitespace();
            if (next == ',') {
                eat();
                if (frame == '{') {
                    int k = skip_whitespace();
                    if (k < 0) return peek_error("EOF while parsing an object");
                    if (k == '}') return peek_error("trailing comma");
                    if (k != '"') return peek_error("key must be a string");
                    eat();
                    std::string_view key;
                    VELMORA_JSON_TRY(parse_str(key));
                    int colon = skip_whitespace();
                    if (colon < 0) return peek_error("EOF while parsing an object");
                    if (colon != ':') return peek_error("expected `:`");
                    eat();
                } else if (skip_whitespace() == ']') {
                    return peek_error("trailing comma");
                }
                break;
            }
            if ((frame == '[' && next == ']') || (frame == '{' && next == '}')) {
                eat();
                leave_level();
                stack.pop_back();
                continue;
            }
            if (next < 0) return peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            return peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        }
    }
}

Fault TextReader::MapAccess::next_key(bool& more, std::string_view& key) {
    int peek = de_.skip_whitespace();
    if (peek == '}') {
        more = false;
        return {};
    }
    if (peek == ',' && !first_) {
        de_.eat();
        peek = de_.skip_whitespace();
    } else if (peek >= 0) {
        if (!first_) return de_.peek_error("expected `,` or `}`");
        first_ = false;
    } else {
        return de_.peek_error("EOF while parsing an object");
    }
    if (peek == '"') {
        de_.eat();
        more = true;
        return de_.parse_str(key);
    }
    if (peek == '}') return de_.peek_error("trailing comma");
    if (peek >= 0) return de_.peek_error("key must be a string");
    return de_.peek_error("EOF while parsing a value");
}

}  // namespace velmora::json

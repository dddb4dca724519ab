/*
 * Checks the CUPS client's pure functions, which need no daemon. It covers how the server variable
 * becomes a list of endpoints, how each error kind reads, and how an HTTP answer is cut down to
 * its body. It also covers how a chunked body is joined and how a printer-attributes group becomes
 * a protocol::Printer. Each test is a table of cases run through one function, so adding a
 * behaviour means adding a row.
 */
#include <gtest/gtest.h>

#include "velmora/host/printing/cups.hpp"

namespace velmora::host::cups {
namespace {

using namespace std::string_literals;
using Kind = Endpoint::Kind;

TEST(CupsAt, ChoosesEndpointsFromTheServerVariable) {
    struct Case {
        std::optional<std::string> server;
        std::vector<Endpoint> endpoints;
    };
    // With no server or an empty one, the client tries these three endpoints in this order.
    const std::vector<Endpoint> usual{{Kind::Socket, "/run/cups/cups.sock"},
                                      {Kind::Socket, "/var/run/cups/cups.sock"},
                                      {Kind::Host, "localhost:631"}};
    // A path such as /tmp/cups.sock becomes one socket endpoint, and anything else becomes one
    // host. ":631" is appended only when no port is given, and bracketed IPv6 with a port is kept
    // as it is. A byte that is not UTF-8 is replaced by U+FFFD.
    const Case cases[] = {
        {std::nullopt, usual},
        {"", usual},
        {"/tmp/cups.sock", {{Kind::Socket, "/tmp/cups.sock"}}},
        {"print.example", {{Kind::Host, "print.example:631"}}},
        {"print.example:8631", {{Kind::Host, "print.example:8631"}}},
        {"[::1]:631", {{Kind::Host, "[::1]:631"}}},
        {"h\xff", {{Kind::Host, "h\uFFFD:631"}}},
    };
    // "ann" is the requesting user; only the endpoints are compared here.
    for (const Case& c : cases) EXPECT_EQ(Cups::at(c.server, "ann").endpoints(), c.endpoints);
    // debug() quotes the path and escapes the quotes inside it. This is the form the Unreachable
    // errors use to name each endpoint.
    EXPECT_EQ((Endpoint{Kind::Socket, "/a \"b\""}).debug(), "Socket(\"/a \\\"b\\\"\")");
}

TEST(CupsErrors, ReadAsTheLogShowsThem) {
    // Each kind has fixed wording. Unreachable and NotIpp append their detail after a colon, and
    // the number carries the HTTP status for HttpStatus and the IPP status for Refused.
    EXPECT_EQ((CupsError{CupsError::Kind::Unreachable, "Host(\"h:1\"): refused", 0}).text(),
              "CUPS cannot be reached: Host(\"h:1\"): refused");
    EXPECT_EQ((CupsError{CupsError::Kind::NotHttp, {}, 0}).text(), "CUPS's answer is not HTTP");
    EXPECT_EQ((CupsError{CupsError::Kind::HttpStatus, {}, 404}).text(), "CUPS answered HTTP 404");
    EXPECT_EQ((CupsError{CupsError::Kind::NotIpp, "cut short", 0}).text(), "not an IPP message: cut short");
    EXPECT_EQ((CupsError{CupsError::Kind::Refused, {}, 0x0506}).text(), "CUPS refused with IPP status 0x0506");
    // The IPP status is printed as four lowercase hex digits with zero padding, so 0xABC reads
    // 0x0abc.
    EXPECT_EQ((CupsError{CupsError::Kind::Refused, {}, 0xABC}).text(), "CUPS refused with IPP status 0x0abc");
}

TEST(HttpBody, TakesTheBodyByLengthChunksOrToTheEnd) {
    struct Case {
        const char* what;
        std::string answer;
        std::optional<std::string> body;  // nothing: not HTTP
    };
    // Content-Length cuts the body, so 3 of "abcdef" gives "abc", and "+2" still counts. A length
    // that is not a number is ignored and the body runs to the end. Only the first Content-Length
    // counts, whatever the case of the header name. Chunked is recognised in any case with spaces
    // around the name, but "gzip, chunked" is not decoded as chunked. The NotHttp cases are a
    // length past the bytes received, HTTP/2, a head without its blank line, a bad or over-16-bit
    // status, and a head that is not UTF-8.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", "abc"},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length:+2\r\n\r\nab", "ab"},
        {"no reason", "HTTP/1.1 200\r\n\r\nab", "ab"},
        {"no length", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nall of it", "all of it"},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabcdef", "abcdef"},
        {"the first header counts", "HTTP/1.1 200 OK\r\ncontent-length: 1\r\nCONTENT-LENGTH: 2\r\n\r\nabc", "a"},
        {"a line without colon", "HTTP/1.1 200 OK\r\nrubbish\r\n\r\nab", "ab"},
        {"chunked in capitals", "HTTP/1.1 200 OK\r\n Transfer-Encoding : CHUNKED\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "hello"},
        {"another coding first", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 2\r\n\r\nab",
         "ab"},
        {"too long a length", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab", std::nullopt},
        {"HTTP/2", "HTTP/2 200\r\n\r\n", std::nullopt},
        {"no empty line", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", std::nullopt},
        {"short", "\r\n\r", std::nullopt},
        {"a status that is no number", "HTTP/1.1 2OO OK\r\n\r\n", std::nullopt},
        {"a status past 16 bits", "HTTP/1.1 65536 OK\r\n\r\n", std::nullopt},
        {"a head that is not UTF-8", "HTTP/1.1 200 OK\r\nX: \xff\r\n\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        auto body = http_body(c.answer);
        if (c.body) {
            ASSERT_TRUE(body.ok()) << c.what << ": " << body.error().text();
            EXPECT_EQ(*body, *c.body) << c.what;
        } else {
            ASSERT_FALSE(body.ok()) << c.what;
            EXPECT_EQ(body.error().kind, CupsError::Kind::NotHttp) << c.what;
        }
    }
    // A well-formed 404 is an HTTP status error with its own wording, not a NotHttp error.
    auto missing = http_body("HTTP/1.1 404 Not Found\r\n\r\n");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "CUPS answered HTTP 404");
}

TEST(Dechunked, JoinsChunksUntilTheZeroChunk) {
    struct Case {
        std::string body;
        std::optional<std::string> data;
    };
    // Chunk sizes are hex and may carry ";" extensions or trailing spaces, so "A " is 10 bytes.
    // The two bytes after each chunk's data are skipped whatever they are ("XX" here), and "+0"
    // counts as the zero chunk. Nothing after the zero chunk is read. The failing cases are a
    // missing zero chunk, data cut short, non-hex or empty or negative sizes, non-UTF-8, an empty
    // body, and a size of 16^16 = 2^64, which does not fit in 64 bits.
    const Case cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"5;name=value\r\nhello\r\nA \r\n0123456789XX+0\r\ntrailers are not read", "hello0123456789"},
        {"0\r\n", ""},
        {"5\r\nhello\r\n", std::nullopt},  // no zero chunk
        {"5\r\nhell", std::nullopt},
        {"5\r\nhello", std::nullopt},
        {"g\r\n", std::nullopt},
        {"\r\n", std::nullopt},
        {"-1\r\n", std::nullopt},
        {"10000000000000000\r\n", std::nullopt},
        {"\xff\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto data = dechunked(c.body);
        // A failed result is turned into nullopt so success and failure are checked with one
        // comparison.
        EXPECT_EQ(data.ok() ? std::optional<std::string>(*data) : std::nullopt, c.data) << c.body;
    }
}

TEST(CupsPrinter, ReadsWhatThePrinterOffers) {
    using namespace ipp;
    const Group group{
        printer_group,
        {{"printer-name", {Uri{"ipp://x"}, Name{"office"}}},
         {"printer-info", {Text{"Second floor"}}},
         {"media-supported",
          {Keyword{"na_letter_8.5x11in"}, Keyword{"A4"}, Keyword{"custom_min_1x1in"}, Keyword{"iso_a4_210x297mm"}}},
         {"media-default", {Keyword{"iso_a4_210x297mm"}}},
         {"copies-supported", {Integer{5}, Range{1, -1}, Range{1, 99}}},
         {"sides-supported",
          {Keyword{"one-sided"}, Keyword{"duplex"}, Keyword{"one-sided"}, Keyword{"two-sided-short-edge"}}},
         {"sides-default", {Keyword{"nonsense"}, Keyword{"two-sided-long-edge"}}},
         {"print-color-mode-supported", {Keyword{"auto"}, Keyword{"color"}, Keyword{"monochrome"}}},
         {"print-color-mode-default", {Keyword{"monochrome"}}},
         {"orientation-requested-supported", {Enum{3}, Enum{7}, Integer{4}, Enum{6}}},
         {"orientation-requested-default", {Enum{2}, Enum{5}}},
         {"print-quality-supported", {Enum{3}, Enum{5}, Enum{6}}},
         {"print-quality-default", {Enum{4}}},
         {"page-ranges-supported", {Boolean{true}}}}};
    // printer-name holds a Uri before the Name, and the Name is the one read.
    const protocol::Printer read = printer(group);
    EXPECT_EQ(read.name, "office");
    EXPECT_EQ(read.description, "Second floor");
    // Only media keywords of the self-describing forms survive, each with a label built from its
    // size. The bare "A4" and the custom_min_ entry are dropped.
    EXPECT_EQ(read.media, (std::vector<protocol::Media>{{"na_letter_8.5x11in", "Letter (8.5 × 11 in)"},
                                                        {"iso_a4_210x297mm", "A4 (210 × 297 mm)"}}));
    using protocol::Sides;
    // Unknown "duplex" is dropped, while duplicates and order are kept.
    EXPECT_EQ(read.sides, (std::vector<Sides>{Sides::OneSided, Sides::OneSided, Sides::TwoSidedShortEdge}));
    // "auto" has no ColorMode and is left out.
    EXPECT_EQ(read.color_modes,
              (std::vector<protocol::ColorMode>{protocol::ColorMode::Color, protocol::ColorMode::Monochrome}));
    // Integer{4} is skipped because it is not an Enum, and 7 has no orientation here, so two of
    // the four values survive.
    EXPECT_EQ(read.orientations, (std::vector<protocol::Orientation>{protocol::Orientation::Portrait,
                                                                     protocol::Orientation::ReversePortrait}))
        << "integers are not enums";
    // Of 3, 5 and 6 only two qualities come out; 6 is left out.
    EXPECT_EQ(read.qualities,
              (std::vector<protocol::PrintQuality>{protocol::PrintQuality::Draft, protocol::PrintQuality::High}));
    // Integer 5 gives no bound; the bound comes from the ranges {1, -1} and {1, 99}.
    EXPECT_EQ(read.copies_max, 99u);
    EXPECT_TRUE(read.page_ranges);
    // Each default that cannot be read falls to the next value. sides skips "nonsense" and takes
    // two-sided-long-edge, and orientation skips 2 and takes 5. Copies start at 1 and no pages are
    // set.
    EXPECT_EQ(read.initial, (protocol::PrintOptions{"iso_a4_210x297mm",
                                                    1,
                                                    Sides::TwoSidedLongEdge,
                                                    protocol::ColorMode::Monochrome,
                                                    protocol::Orientation::ReverseLandscape,
                                                    protocol::PrintQuality::Normal,
                                                    {}}));

    // A group without name or info, with a media keyword that is not in a recognised form, and
    // with two page-ranges values.
    const protocol::Printer bare = printer(Group{printer_group,
                                                 {{"media-supported", {Keyword{"A4"}}},
                                                  {"media-default", {Keyword{"A4"}}},
                                                  {"page-ranges-supported", {Boolean{true}, Boolean{true}}}}});
    EXPECT_EQ(bare.name, "");
    EXPECT_EQ(bare.description, std::nullopt);
    // A4 is not in a recognised form, so there is no media, and the A4 default leaves initial as
    // an empty PrintOptions.
    EXPECT_TRUE(bare.media.empty());
    // Without copies-supported, one copy is the most allowed.
    EXPECT_EQ(bare.copies_max, 1u);
    EXPECT_FALSE(bare.page_ranges) << "two values are not one true";
    EXPECT_EQ(bare.initial, protocol::PrintOptions{});
}

}  // namespace
}  // namespace velmora::host::cups

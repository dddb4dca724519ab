// The CUPS client against daemons of the test's own: a real cupsd, and hostile ones.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_cups.hpp"
#include "host_files.hpp"
#include "private_cupsd.hpp"
#include "velmora/host/printing/cups.hpp"

namespace velmora::host::cups {
namespace {

using namespace std::chrono_literals;
using testing::contents;
using testing::FakeCups;
using testing::PrivateCupsd;
using testing::TempFolder;

// The login of the process's uid, which the real cupsd records as the job's originating user.
// Falls back to "unknown" when the password database has no entry.
std::string login() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : "unknown";
}

// Wraps an IPP message as a complete HTTP 200 answer with a matching Content-Length, as a fake
// daemon sends it. No document bytes follow the message.
std::string answer_of(const ipp::Message& message) {
    const std::string body = message.encoded({});
    return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The IPP request inside what a fake daemon received.
ipp::Decoded request_of(const std::string& received) {
    // Skips the HTTP head up to its blank line and decodes the rest. A failed decode fails the
    // test and returns an empty Decoded so the caller can carry on.
    auto decoded = ipp::Message::decoded(std::string_view(received).substr(received.find("\r\n\r\n") + 4));
    EXPECT_TRUE(decoded.ok());
    return decoded.ok() ? std::move(decoded).value() : ipp::Decoded{};
}

// Linear search by name. The pointer points into offered and is valid only while offered lives.
const protocol::Printer* named(const Offered& offered, std::string_view name) {
    for (const auto& printer : offered.printers) {
        if (printer.name == name) return &printer;
    }
    return nullptr;
}

TEST(CupsDaemon, ListsPrintsAndIsRefusedLikeCupsSays) {
    PrivateCupsd cupsd;
    // why() says why the private cupsd could not be started.
    ASSERT_TRUE(cupsd.running()) << cupsd.why();
    const Cups cups = Cups::at(cupsd.where(), login());

    auto offered = cups.printers();
    ASSERT_TRUE(offered.ok()) << offered.error().text();
    std::vector<std::string> names;
    for (const auto& printer : offered->printers) names.push_back(printer.name);
    // The private cupsd's three queues must come back in exactly this order, with office as the
    // default.
    EXPECT_EQ(names, (std::vector<std::string>{"closed", "draft", "office"}));
    EXPECT_EQ(offered->default_printer, "office");
    const protocol::Printer* office = named(*offered, "office");
    ASSERT_NE(office, nullptr);
    EXPECT_EQ(office->description, "Second floor");
    // Thirteen media in all; three labels are spot-checked, one in inches for each of two forms
    // and one in millimetres.
    EXPECT_EQ(office->media.size(), 13u);
    for (const char* label : {"Letter (8.5 × 11 in)", "Number 10 (4.125 × 9.5 in)", "B5 (182 × 257 mm)"}) {
        EXPECT_TRUE(std::any_of(office->media.begin(), office->media.end(), [&](const protocol::Media& media) {
            return media.label == label;
        })) << label;
    }
    EXPECT_EQ(office->copies_max, 9999u);
    EXPECT_TRUE(office->page_ranges);
    EXPECT_EQ(office->initial.media, "na_letter_8.5x11in");

    // One Print-Job: the spooled document is the very bytes, the job carries title, copies and user.
    std::string document = "%PDF-1.4\n";
    // i * 7 as a char runs through all 256 byte values because 7 is odd. The spool file can only
    // equal the document if no byte was changed.
    for (int i = 0; i < 20000; ++i) document += static_cast<char>(i * 7);
    protocol::PrintOptions options;
    options.copies = 2;
    options.pages = {{1, 2}};
    // A non-ASCII letter in the title checks that job-name carries UTF-8 through to cupsd.
    const std::string title = "Quarterly Ré";
    auto printed = cups.print("draft", options, title, document);
    ASSERT_TRUE(printed.ok()) << printed.error().text();
    // The first print to this cupsd is job 1, and d00001-001 is its first document in the spool.
    EXPECT_EQ(contents(cupsd.spool() / "d00001-001"), document);
    const std::string job = cupsd.job_attributes("draft", 1, login());
    EXPECT_NE(job.find("job-name (nameWithoutLanguage) = " + title), std::string::npos) << job;
    EXPECT_NE(job.find("copies (integer) = 2"), std::string::npos) << job;
    EXPECT_NE(job.find("page-ranges (rangeOfInteger) = 1-2"), std::string::npos) << job;
    EXPECT_NE(job.find("job-originating-user-name (nameWithoutLanguage) = " + login()), std::string::npos) << job;

    // The "closed" queue refuses jobs, and cupsd's IPP status comes through in the error
    // unchanged.
    auto refused = cups.print("closed", {}, "t", document);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "CUPS refused with IPP status 0x0506");

    // Once the daemon has stopped, the same client finds nothing at the socket and reports
    // Unreachable, naming the socket endpoint.
    cupsd.stop();
    auto gone = cups.printers();
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().kind, CupsError::Kind::Unreachable);
    EXPECT_TRUE(gone.error().text().starts_with("CUPS cannot be reached: Socket(\"" + cupsd.where() + "\"): "))
        << gone.error().text();
}

TEST(CupsDaemon, ListsEveryEndpointItCouldNotReach) {
    TempFolder folder;
    // The socket file is never created, so connecting fails with ENOENT, reported with the OS
    // error number.
    const std::string missing = folder / "none.sock";
    auto none = Cups::at(missing, "ann").printers();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text(),
              "CUPS cannot be reached: Socket(\"" + missing + "\"): No such file or directory (os error 2)");

    // A 121-byte path is longer than a Unix socket address holds, so the client refuses it before
    // any connect.
    auto long_path = Cups::at("/" + std::string(120, 'a'), "ann").printers();
    ASSERT_FALSE(long_path.ok());
    EXPECT_TRUE(long_path.error().text().ends_with("path must be shorter than SUN_LEN"));

    // The usual endpoints, tried in order, each with its reason; no daemon runs here.
    if (std::filesystem::exists("/run/cups/cups.sock") || std::filesystem::exists("/var/run/cups/cups.sock")) {
        GTEST_SKIP() << "a system CUPS runs here";
    }
    // With no server given, each usual endpoint is tried in order, and each one's failure is
    // joined into one error with "; ".
    auto usual = Cups::at(std::nullopt, "ann").printers();
    ASSERT_FALSE(usual.ok());
    EXPECT_TRUE(usual.error().text().starts_with("CUPS cannot be reached: Socket(\"/run/cups/cups.sock\"): "));
    EXPECT_NE(usual.error().text().find("; Socket(\"/var/run/cups/cups.sock\"): "), std::string::npos);
    EXPECT_NE(usual.error().text().find("; Host(\"localhost:631\"): "), std::string::npos);
}

TEST(CupsWire, SendsTheRequestThePrintJobDescribes) {
    std::mutex lock;
    std::vector<std::string> received;
    // The handler runs on the daemon's own thread, so received is guarded by lock. Every request
    // gets status 0 with an empty operation group.
    FakeCups daemon(FakeCups::OnLoopback{}, [&](FakeCups::Connection& connection) {
        const std::string request = connection.request();
        {
            std::lock_guard hold(lock);
            received.push_back(request);
        }
        connection.answer(answer_of({0x0000, 1, {{ipp::operation_group, {}}}}));
    });
    const Cups cups = Cups::at(daemon.where(), "ann");

    struct Case {
        std::string document;
        std::string format;
    };
    // The format is chosen from the document's first bytes. "%PD" is too short to count as PDF,
    // and an empty document is octet-stream.
    const Case cases[] = {{"%PDF-1.7", "application/pdf"},
                          {"%PD", "application/octet-stream"},
                          {"%!PS", "application/postscript"},
                          {"", "application/octet-stream"}};
    // Every option is set so that every job attribute has to appear.
    protocol::PrintOptions options{"iso_a4_210x297mm",
                                   3,
                                   protocol::Sides::TwoSidedShortEdge,
                                   protocol::ColorMode::Monochrome,
                                   protocol::Orientation::ReversePortrait,
                                   protocol::PrintQuality::High,
                                   {{1, 1}, {3, 5}}};
    for (const Case& c : cases) {
        ASSERT_TRUE(cups.print("office", options, "T", c.document).ok()) << c.format;
        const std::string request = received.back();
        // The head is fixed: a POST to / with Host localhost, even on a loopback port, and the
        // connection closes after one exchange.
        EXPECT_TRUE(
            request.starts_with("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
                                "Content-Length: "));
        EXPECT_NE(request.find("\r\nConnection: close\r\n\r\n"), std::string::npos);
        const ipp::Decoded sent = request_of(request);
        // The document follows the IPP message in the body unchanged.
        EXPECT_EQ(sent.rest, c.document);
        // 0x0002 is the Print-Job operation code.
        EXPECT_EQ(sent.message.code, 0x0002);
        ASSERT_EQ(sent.message.groups.size(), 2u);
        const ipp::Group& operation = sent.message.groups[0];
        EXPECT_EQ(operation.attributes,
                  (std::vector<ipp::Attribute>{{"attributes-charset", {ipp::Charset{"utf-8"}}},
                                               {"attributes-natural-language", {ipp::NaturalLanguage{"en"}}},
                                               {"printer-uri", {ipp::Uri{"ipp://localhost/printers/office"}}},
                                               {"requesting-user-name", {ipp::Name{"ann"}}},
                                               {"job-name", {ipp::Name{"T"}}},
                                               {"document-format", {ipp::MimeType{c.format}}}}));
        // The job attributes go in this order. Orientation and quality go as Enum values and the
        // page list as ranges.
        EXPECT_EQ(sent.message.groups[1], (ipp::Group{ipp::job_group,
                                                      {{"copies", {ipp::Integer{3}}},
                                                       {"media", {ipp::Keyword{"iso_a4_210x297mm"}}},
                                                       {"sides", {ipp::Keyword{"two-sided-short-edge"}}},
                                                       {"print-color-mode", {ipp::Keyword{"monochrome"}}},
                                                       {"orientation-requested", {ipp::Enum{6}}},
                                                       {"print-quality", {ipp::Enum{5}}},
                                                       {"page-ranges", {ipp::Range{1, 1}, ipp::Range{3, 5}}}}}));
    }

    // Default options send only copies = 1 in the job group.
    ASSERT_TRUE(cups.print("office", {}, "T", "x").ok());
    EXPECT_EQ(request_of(received.back()).message.groups[1],
              (ipp::Group{ipp::job_group, {{"copies", {ipp::Integer{1}}}}}))
        << "copies go even when nothing else is set";
}

// What cannot be written whole is refused before anything is sent.
TEST(CupsWire, RefusesWhatIppCannotCarry) {
    // The handler only reads, and connections() at the end must still be 0.
    FakeCups daemon([](FakeCups::Connection& connection) { connection.request(); });
    const Cups cups = Cups::at(daemon.where(), "ann");
    struct Case {
        std::string printer;
        protocol::PrintOptions options;
        std::string title;
        std::string why;
    };
    protocol::PrintOptions many;
    // 2147483648 is one past the largest value IPP's four-byte signed integer holds.
    many.copies = 2147483648u;
    protocol::PrintOptions far;
    far.pages = {{1, 2147483648u}};
    // A name longer than 65535 bytes, or copies or a page past 2147483647, is refused with the
    // field named.
    const Case cases[] = {
        {"draft",
         {},
         std::string(65536, 't'),
         "the request cannot go to CUPS: job-name is longer than IPP carries "
         "(65535 bytes)"},
        {std::string(65536, 'p'),
         {},
         "t",
         "the request cannot go to CUPS: printer-uri is longer than IPP carries "
         "(65535 bytes)"},
        {"draft", many, "t",
         "the request cannot go to CUPS: copies 2147483648 is larger than IPP carries (2147483647)"},
        {"draft", far, "t", "the request cannot go to CUPS: page 2147483648 is larger than IPP carries (2147483647)"},
    };
    for (const Case& c : cases) {
        auto refused = cups.print(c.printer, c.options, c.title, "%PDF-");
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text(), c.why);
    }
    // Every refusal came before connecting, so the daemon never saw a connection.
    EXPECT_EQ(daemon.connections(), 0);
}

TEST(CupsWire, AnswersAndFaultsOfTheDaemon) {
    // The answer to every request other than CUPS-Get-Default: one printer named "p".
    const ipp::Message printers{0x0000, 1, {{ipp::printer_group, {{"printer-name", {ipp::Name{"p"}}}}}}};
    struct Case {
        const char* what;
        std::uint16_t default_status;  // of CUPS-Get-Default
        std::optional<std::string> error;
    };
    // Status 0x0406 on the default request means no default, yet the printers are still listed.
    // 0x0401 fails the whole call.
    const Case cases[] = {
        {"no default", 0x0406, std::nullopt},
        {"forbidden", 0x0401, "CUPS refused with IPP status 0x0401"},
    };
    for (const Case& c : cases) {
        // Requests are told apart by operation code: 0x4001 gets the case's default status, and
        // anything else gets the printer list.
        FakeCups daemon([&](FakeCups::Connection& connection) {
            const ipp::Decoded request = request_of(connection.request());
            if (request.message.code == 0x4001) {
                connection.answer(answer_of({c.default_status, 1, {}}));
            } else {
                connection.answer(answer_of(printers));
            }
        });
        auto offered = Cups::at(daemon.where(), "ann").printers();
        if (c.error) {
            ASSERT_FALSE(offered.ok()) << c.what;
            EXPECT_EQ(offered.error().text(), *c.error);
        } else {
            ASSERT_TRUE(offered.ok()) << c.what << ": " << offered.error().text();
            EXPECT_EQ(offered->default_printer, std::nullopt);
            ASSERT_EQ(offered->printers.size(), 1u);
            EXPECT_EQ(offered->printers[0].name, "p");
        }
    }

    struct Bad {
        const char* what;
        std::string answer;
        std::string why;
    };
    // Each bad answer ends in its own error text. Even 0x0100, labelled informational, counts as a
    // refusal.
    const Bad bad[] = {
        {"not HTTP", "SSH-2.0\r\n\r\n", "CUPS's answer is not HTTP"},
        {"a 403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "CUPS answered HTTP 403"},
        {"not IPP", "HTTP/1.1 200 OK\r\n\r\nshort", "not an IPP message: cut short"},
        {"informational", answer_of({0x0100, 1, {}}), "CUPS refused with IPP status 0x0100"},
    };
    for (const Bad& b : bad) {
        FakeCups daemon([&](FakeCups::Connection& connection) {
            connection.request();
            connection.answer(b.answer);
        });
        auto offered = Cups::at(daemon.where(), "ann").printers();
        ASSERT_FALSE(offered.ok()) << b.what;
        EXPECT_EQ(offered.error().text(), b.why);
    }
}

// A daemon that hangs, floods or hangs up holds the caller only as long as the limits say, and
// never ends the process with a signal.
TEST(CupsWire, AHostileDaemonEndsTheExchangeWithAClearError) {
    // 300 ms for the exchange and 1 << 20 = 1048576 bytes for the answer.
    const Limits limits{300ms, 1 << 20};
    // The flood must be ended by its size, so its clock is too long to run out first on a
    // busy machine.
    const Limits flood_limits{60s, 1 << 20};
    struct Case {
        const char* what;
        FakeCups::Handler handler;
        std::string document;
        std::string why;  // the start of the error text
        const Limits& limits;
    };
    // "silent" reads the request and never answers. "takes nothing" reads nothing, so a 64 MiB
    // document fills the socket buffers and the send stalls. "floods" answers past the size limit.
    // "hangs up" closes while 64 MiB is still being sent; the test process surviving it shows the
    // write to a closed socket does not end it.
    const Case cases[] = {
        {"silent", [](FakeCups::Connection& c) { c.request(), c.hang(); }, "%PDF-",
         "CUPS timed out: no complete answer within 0.3 s", limits},
        {"takes nothing", [](FakeCups::Connection& c) { c.hang(); }, std::string(64 << 20, 'x'),
         "CUPS timed out: it took none of the request for 0.3 s", limits},
        {"floods", [](FakeCups::Connection& c) { c.request(), c.flood(); }, "%PDF-",
         "CUPS's answer is larger than 1048576 bytes", flood_limits},
        {"hangs up", [](FakeCups::Connection&) {}, std::string(64 << 20, 'x'), "CUPS cannot be reached: ", limits},
    };
    for (const Case& c : cases) {
        FakeCups daemon(c.handler);
        const auto start = std::chrono::steady_clock::now();
        // Limits is given as the third argument of Cups::at.
        auto printed = Cups::at(daemon.where(), "ann", c.limits).print("p", {}, "t", c.document);
        ASSERT_FALSE(printed.ok()) << c.what;
        EXPECT_TRUE(printed.error().text().starts_with(c.why)) << c.what << ": " << printed.error().text();
        // 20 s is far above 0.3 s to allow for busy machines, but it still catches a wait with no
        // limit. The flood case must end by size before its 60 s clock.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.what;
    }
}

}  // namespace
}  // namespace velmora::host::cups

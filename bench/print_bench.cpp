// Printing, side by side with CUPS's own tools on one private cupsd:
//   IPP encoding and decoding of a printer's answer with 13 media (messages per second);
//   listing the printers: Cups::printers beside `lpstat -p -d` and `ipptool` (median of runs);
//   sending a 50 MB PDF: one Print-Job beside `lp` (median of runs).
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "printing/private_cupsd.hpp"
#include "velmora/host/printing/cups.hpp"
#include "velmora/host/printing/ipp.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmora::host;

// Runs `run` `times` times and gives the median wall time in milliseconds. The first failing run
// stops the measurement and gives -1, which the caller prints as it is.
double milliseconds_of(const std::function<bool()>& run, int times) {
    std::vector<double> samples;
    for (int i = 0; i < times; ++i) {
        const auto start = Clock::now();
        if (!run()) {
            std::fprintf(stderr, "a run failed\n");
            return -1;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    // After sorting, index size/2 is the middle sample for an odd count, so 21 runs give index 10.
    // For an even count it is the upper of the two middle samples, so 3 sends give index 1.
    return samples[samples.size() / 2];
}

// Builds a printer-attributes answer in memory with two groups. The operation group holds charset
// and language; the printer group holds 13 keywords in media-supported and a single value for most
// other attributes.
ipp::Message printer_answer() {
    std::vector<ipp::Value> media;
    for (const char* name :
         {"na_letter_8.5x11in", "na_legal_8.5x14in", "na_executive_7.25x10.5in", "na_ledger_11x17in",
          "iso_a3_297x420mm", "iso_a4_210x297mm", "iso_a5_148x210mm", "jis_b5_182x257mm", "iso_b5_176x250mm",
          "na_number-10_4.125x9.5in", "iso_c5_162x229mm", "iso_dl_110x220mm", "na_monarch_3.875x7.5in"}) {
        media.push_back(ipp::Keyword{name});
    }
    return {0x0000,
            1,
            {{ipp::operation_group,
              {{"attributes-charset", {ipp::Charset{"utf-8"}}},
               {"attributes-natural-language", {ipp::NaturalLanguage{"en"}}}}},
             {ipp::printer_group,
              {{"printer-name", {ipp::Name{"office"}}},
               {"printer-info", {ipp::Text{"office"}}},
               {"media-supported", media},
               {"media-default", {ipp::Keyword{"na_letter_8.5x11in"}}},
               {"copies-supported", {ipp::Range{1, 9999}}},
               {"sides-supported", {ipp::Keyword{"one-sided"}}},
               {"sides-default", {ipp::Keyword{"one-sided"}}},
               {"print-color-mode-supported", {ipp::Keyword{"monochrome"}}},
               {"print-color-mode-default", {ipp::Keyword{"monochrome"}}},
               {"orientation-requested-supported", {ipp::Enum{3}, ipp::Enum{4}, ipp::Enum{5}, ipp::Enum{6}}},
               {"orientation-requested-default", {ipp::Other{0x13, ""}}},
               {"print-quality-supported", {ipp::Enum{4}}},
               {"print-quality-default", {ipp::Enum{4}}},
               {"page-ranges-supported", {ipp::Boolean{true}}}}}}};
}

void ipp_round_trips() {
    const ipp::Message answer = printer_answer();
    std::size_t count = 0;
    std::size_t bytes = 0;
    const auto start = Clock::now();
    // The clock is checked only between batches of 1000 round trips. The run therefore lasts at
    // least two seconds and ends on a whole batch, and the rate divides by the time actually
    // elapsed.
    while (Clock::now() - start < std::chrono::seconds(2)) {
        for (int i = 0; i < 1000; ++i) {
            const std::string wire = answer.encoded({});
            auto decoded = ipp::Message::decoded(wire);
            // The message holds exactly two groups. A decode that fails or yields any other count
            // stops the benchmark without printing a rate.
            if (!decoded || decoded->message.groups.size() != 2)
                return std::fprintf(stderr, "decoding failed\n"), void();
            // Every round trip encodes the same message, so the last size stands for all of them.
            bytes = wire.size();
        }
        count += 1000;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("IPP encode+decode of a 13-media printer answer (%zu bytes): %.0f messages/s\n", bytes,
                static_cast<double>(count) / seconds);
}

}  // namespace

int main() {
    ipp_round_trips();

    // The private cupsd must be running before any listing. Otherwise the program stops with its
    // reason, after the IPP figures are already printed.
    testing::PrivateCupsd cupsd;
    if (!cupsd.running()) {
        std::fprintf(stderr, "no private cupsd: %s\n", cupsd.why().c_str());
        return 1;
    }
    const passwd* user = ::getpwuid(::getuid());
    // The name comes from the password database, or is "unknown" when the user has no entry.
    const cups::Cups client = cups::Cups::at(cupsd.where(), user != nullptr ? user->pw_name : "unknown");
    const std::string test_dir = "/usr/share/cups/ipptool/";
    constexpr int listings = 21;
    // Each way of listing is timed 21 times. A failure in any of its runs makes its printed figure
    // -1.
    const double ours = milliseconds_of([&] { return client.printers().ok(); }, listings);
    const double lpstat = milliseconds_of([&] { return cupsd.run({"lpstat", "-p", "-d"}) == 0; }, listings);
    const double ipptool = milliseconds_of(
        [&] {
            return cupsd.run({"ipptool", "-t", cupsd.queue_uri("office"), test_dir + "get-printers.test"}) == 0;
        },
        listings);
    std::printf(
        "listing 3 printers (median of %d): Cups::printers %.2f ms, lpstat -p -d %.2f ms, "
        "ipptool get-printers %.2f ms\n",
        listings, ours, lpstat, ipptool);

    // A 50 MB PDF, sent whole to the raw queue.
    std::string document = "%PDF-1.4\n";
    // 50u << 20 is 52,428,800 bytes. The nine-byte header stays and the rest is filled with 'x'.
    document.resize(50u << 20, 'x');
    const std::string file = (cupsd.folder() / "big.pdf").string();
    // The temporary stream is destroyed at the end of this statement. That flushes and closes the
    // file before lp reads it.
    std::ofstream(file, std::ios::binary) << document;
    constexpr int sends = 3;
    // Print-Job sends the bytes held in memory, while lp is handed the file written above. Both
    // send the same content to the same queue.
    const double print_job = milliseconds_of([&] { return client.print("draft", {}, "big", document).ok(); }, sends);
    const double lp = milliseconds_of([&] { return cupsd.run({"lp", "-d", "draft", file}) == 0; }, sends);
    std::printf("sending a 50 MB PDF (median of %d): Print-Job %.1f ms, lp %.1f ms\n", sends, print_job, lp);
    return 0;
}

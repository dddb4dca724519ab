// The Print portal against a private cupsd: applications' calls through the real front end,
// and the backend called directly as the front end calls it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <regex>
#include <string>

#include "../../../velmora-host/tests/printing/private_cupsd.hpp"
#include "portals/portal_bus.hpp"
#include "velmora/compositor/portals/print.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::testing {
namespace {

using dbus::ObjectPath;
using dbus::UnixFd;
using dbus::Variant;
using dbus::VariantMap;
using host::testing::PrivateCupsd;

// The interface the compositor itself serves: tests read it in introspection or call it directly,
// while print_portal_front is the interface applications reach through the front end.
constexpr const char* backend = "org.freedesktop.impl.portal.Print";
constexpr const char* print_portal_front = "org.freedesktop.portal.Print";

// getpwuid may find no entry, and "unknown" then stands in. The name is matched against the job's
// originating user and is used to ask the daemon for that user's job.
std::string login() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : "unknown";
}

// A one-page PDF whose cross-reference table is right, so that PDF tools accept it.
std::string one_page_pdf() {
    // Objects are numbered 1 to 3 in this order, so the catalog's "2 0 R" is the page list and the
    // page list's "3 0 R" is the page.
    const std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Each offset is taken before its object is appended, so the xref entry points at the "N 0
        // obj" header. The header "%PDF-1.4\n" is 9 bytes, so object 1 sits at offset 9.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // "0 4" declares four entries: the free entry 0 and the three objects. This must agree with
    // /Size 4 in the trailer.
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        // An xref entry is exactly 20 bytes, for example "0000000009 00000 n \n". The 21st byte
        // holds snprintf's terminating NUL.
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    // startxref gives the byte offset of the "xref" keyword recorded before the table was written.
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A descriptor holding the document, as an application hands it over.
Variant document_fd(const std::string& document) {
    // The descriptor sent over D-Bus shares this open file's offset. Without the rewind below, the
    // receiver would start reading at the end and find nothing.
    const int fd = ::memfd_create("document", MFD_CLOEXEC);
    EXPECT_EQ(::write(fd, document.data(), document.size()), static_cast<ssize_t>(document.size()));
    ::lseek(fd, 0, SEEK_SET);
    return Variant(UnixFd::adopt(fd));
}

// The body of the front end's Print: parent window, title, document and options.
dbus::Body printing(const std::string& title, Variant document, const VariantMap& options) {
    // The order must match the front end's Print arguments. The empty string is the parent window.
    return {Variant(""), Variant(title), std::move(document), Variant::of(options)};
}

// std::get throws std::bad_variant_access if the request is not a print dialog.
const protocol::PrintDialog& dialog_of(const protocol::PortalRequest& request) {
    return std::get<protocol::PortalKind::Print>(static_cast<const protocol::portal_kind::Alternatives&>(request.kind))
        .body;
}

std::vector<std::string> names(const std::vector<protocol::Printer>& printers) {
    std::vector<std::string> listed;
    for (const auto& printer : printers) listed.push_back(printer.name);
    return listed;
}

// The one open dialog, once the shell sees it.
protocol::PortalRequest the_dialog(PortalService& service) {
    // This waits up to 20 s for exactly one shown dialog. On timeout it records a failure and
    // returns an empty request so the test can report further.
    EXPECT_TRUE(eventually([&] { return service.shown().size() == 1; }, std::chrono::seconds(20)));
    const auto shown = service.shown();
    return shown.empty() ? protocol::PortalRequest{} : shown[0];
}

// An application of the front end: each call's Response, in order.
class PrintPortalApplication {
public:
    // The match rule hears every Request Response on the client connection. response() takes the
    // n-th signal heard as the answer to the n-th call, so this relies on one application per
    // service and on calls answered in order.
    explicit PrintPortalApplication(PortalService& service)
        : service_(service),
          responses_(service.client, "type='signal',interface='org.freedesktop.portal.Request',member='Response'") {}

    // Makes the call; its answer comes later, through response().
    void call(const std::string& member, dbus::Body body) {
        const auto made = service_.through(print_portal_front, member, std::move(body));
        // ASSERT_TRUE returns early on failure, so a failed call is not counted and response()
        // does not wait for it.
        ASSERT_TRUE(made.ok()) << made.error().text();
        ++calls_;
    }

    // response() waits until as many Responses as calls have been heard, then returns the latest
    // call's. Calling it twice without a new call gives the same answer. 99 is outside the
    // portal's response codes 0, 1 and 2, so a missing signal fails comparisons.
    std::pair<std::uint32_t, VariantMap> response() {
        EXPECT_TRUE(responses_.count_reaches(calls_));
        const auto heard = responses_.messages();
        if (heard.size() < calls_) return {99, {}};
        auto [response, results] = *heard[calls_ - 1].read<std::uint32_t, VariantMap>();
        return {response, std::move(results)};
    }

private:
    PortalService& service_;
    Heard responses_;
    std::size_t calls_ = 0;
};

// The two markers keep a missing key apart from a non-string value in failure messages.
std::string text_of(const VariantMap& map, const std::string& key) {
    const auto found = map.find(key);
    if (found == map.end()) return "<absent>";
    return found->second.as<std::string>().value_or("<not a string>");
}

// A missing key and a non-map value both give an empty map, so a later .at() throws instead of
// comparing.
VariantMap map_of(const VariantMap& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? VariantMap{} : found->second.as<VariantMap>().value_or(VariantMap{});
}

// Only the print portal's warnings count, so log lines from other targets or levels cannot change
// the counts the tests check.
std::vector<log::Captured> warnings(const log::Capture& capture) {
    std::vector<log::Captured> found;
    for (auto& event : capture.events()) {
        if (event.target == "velmora_compositor::portals::print" && event.level == log::Level::Warn)
            found.push_back(event);
    }
    return found;
}

TEST(PrintPortal, ListsTwoMethodsInOrderAndNoProperties) {
    PortalService service;
    const auto described = service.call("org.freedesktop.DBus.Introspectable", "Introspect", {});
    ASSERT_TRUE(described.ok()) << described.error().text();
    const std::string xml = std::get<0>(*described->read<std::string>());
    const auto at = xml.find("<interface name=\"org.freedesktop.impl.portal.Print\">");
    ASSERT_NE(at, std::string::npos) << xml;
    // Searching is confined to this interface's element, so same-named methods of other interfaces
    // do not count. 'name="Print"' cannot match inside 'name="PreparePrint"', because the quote
    // comes right before the P.
    const std::string mine = xml.substr(at, xml.find("</interface>", at) - at);
    EXPECT_LT(mine.find("name=\"PreparePrint\""), mine.find("name=\"Print\""));
    EXPECT_EQ(mine.find("<property"), std::string::npos);

    const auto all = service.call("org.freedesktop.DBus.Properties", "GetAll", dbus::pack(std::string(backend)));
    ASSERT_TRUE(all.ok()) << all.error().text();
    EXPECT_TRUE(std::get<0>(*all->read<VariantMap>()).empty());
    const auto version =
        service.call("org.freedesktop.DBus.Properties", "Get", dbus::pack(std::string(backend), std::string("version")));
    // The backend exposes no version property, so Get fails with UnknownProperty.
    ASSERT_FALSE(version.ok());
    EXPECT_EQ(version.error().name, "org.freedesktop.DBus.Error.UnknownProperty");
}

TEST(PrintPortal, KeepsStringSettingsAndWritesPairsOverTheCallersOwn) {
    const VariantMap given{{"printer", Variant("office")},
                           {"n-copies", Variant("5")},
                           {"resolution", Variant(std::int32_t{300})},
                           {"nested", Variant::boxed(Variant("x"))}};
    // Only string values survive strings(): the int32 and the boxed variant are dropped.
    EXPECT_EQ(portals::print::strings(given),
              (host::print_settings::Texts{{"printer", "office"}, {"n-copies", "5"}}));

    // In dictionary(), the given pairs override the caller's map and the last duplicate wins:
    // n-copies becomes "3", not "2" or "5". Keys not in the pairs keep their original types.
    const Variant merged = portals::print::dictionary(
        given, {{"n-copies", Variant("2")}, {"Width", Variant(210.0)}, {"n-copies", Variant("3")}});
    const auto map = merged.as<VariantMap>();
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->at("n-copies"), Variant("3"));
    EXPECT_EQ(map->at("Width"), Variant(210.0));
    EXPECT_EQ(map->at("resolution"), Variant(std::int32_t{300}));
    EXPECT_EQ(map->at("nested"), Variant::boxed(Variant("x")));
}

TEST(PrintPortal, PreparesThenPrintsToCupsThroughTheFrontEnd) {
    PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.running()) << cupsd.why();
    // CUPS_SERVER points the service at the private daemon instead of any system one.
    PortalService service({.environment = {{"CUPS_SERVER", cupsd.where()}}});
    service.start_frontend();
    PrintPortalApplication application(service);

    // The arguments are parent window, title, settings, page setup, and options carrying the
    // request's handle token.
    application.call("PreparePrint",
                     dbus::pack(std::string(""), std::string("Quarterly Ré"),
                                VariantMap{{"n-copies", Variant("5")}, {"resolution", Variant(std::int32_t{300})}},
                                VariantMap{{"MarginTop", Variant(10.0)}},
                                VariantMap{{"handle_token", Variant("p1")}}));
    const auto request = the_dialog(service);
    const protocol::PrintDialog& dialog = dialog_of(request);
    EXPECT_EQ(dialog.title, "Quarterly Ré");
    EXPECT_EQ(names(dialog.printers), (std::vector<std::string>{"closed", "draft", "office"}));
    EXPECT_EQ(dialog.printer, "office");
    EXPECT_EQ(dialog.home, service.home.path().string());
    // Index 2 is office, given the order checked above.
    const protocol::Printer& office = dialog.printers.at(2);
    for (const char* label : {"Letter (8.5 × 11 in)", "Number 10 (4.125 × 9.5 in)", "B5 (182 × 257 mm)"}) {
        EXPECT_TRUE(std::any_of(office.media.begin(), office.media.end(),
                                [&](const protocol::Media& media) { return media.label == label; }))
            << label;
    }
    EXPECT_EQ(office.copies_max, 9999u);
    // The caller's five copies start every dialog that can print them.
    EXPECT_EQ(office.initial.copies, 5u);
    EXPECT_EQ(dialog.pdf.name, "pdf");
    EXPECT_EQ(dialog.pdf.description, "Save to PDF");

    protocol::PrintOptions two;
    two.copies = 2;
    // answer yields nullopt when accepted. Two copies on draft replace the caller's five.
    EXPECT_EQ(service.portals->answer(request.id, protocol::PortalAnswer::Print{"draft", two}), std::nullopt);
    const auto [response, results] = application.response();
    ASSERT_EQ(response, 0u);
    const VariantMap settings = map_of(results, "settings");
    EXPECT_EQ(text_of(settings, "printer"), "draft");
    EXPECT_EQ(text_of(settings, "n-copies"), "2");
    // The page range is filled in although the caller gave none.
    EXPECT_EQ(text_of(settings, "print-pages"), "all");
    // The caller's non-string setting comes back with its original int32 type.
    EXPECT_EQ(settings.at("resolution"), Variant(std::int32_t{300}));
    EXPECT_EQ(map_of(results, "page-setup").at("MarginTop"), Variant(10.0));
    // This service's first token is 1.
    ASSERT_EQ(results.at("token"), Variant(std::uint32_t{1}));

    // The token prints at once, without a dialog, with what was chosen then.
    const std::string pdf = one_page_pdf();
    application.call("Print", printing("Quarterly Ré", document_fd(pdf),
                                         VariantMap{{"token", Variant(std::uint32_t{1})}}));
    EXPECT_EQ(application.response().first, 0u);
    put(service.home.at("sent.pdf"), pdf);
    // The spool file d00001-001 is job 1's first document, and cmp exits 0 only when the bytes
    // match. This shows the PDF reached CUPS unchanged.
    EXPECT_EQ(cupsd.run({"cmp", (cupsd.spool() / "d00001-001").string(), service.home.at("sent.pdf")}), 0);
    const std::string job = cupsd.job_attributes("draft", 1, login());
    EXPECT_NE(job.find("job-name (nameWithoutLanguage) = Quarterly Ré"), std::string::npos) << job;
    EXPECT_NE(job.find("copies (integer) = 2"), std::string::npos) << job;
    EXPECT_NE(job.find("job-originating-user-name (nameWithoutLanguage) = " + login()), std::string::npos) << job;

    // Used once: the same token asks again, and a cancel prints nothing.
    application.call("Print", printing("Again", document_fd(pdf),
                                         VariantMap{{"token", Variant(std::uint32_t{1})}}));
    // The spent token no longer prints directly, so a dialog appears again. Cancelling it answers
    // 1 with empty results.
    EXPECT_EQ(service.portals->answer(the_dialog(service).id, protocol::PortalAnswer::Canceled{}), std::nullopt);
    EXPECT_EQ(application.response(), (std::pair<std::uint32_t, VariantMap>{1, {}}));
    EXPECT_FALSE(std::filesystem::exists(cupsd.spool() / "d00002-001"));
}

// Print called directly without a usable token: the dialog it shows gets `answer`; the
// call's response and the dialog.
std::pair<std::uint32_t, protocol::PrintDialog> printed_after_asking(PortalService& service, const std::string& title, const std::string& document,
                                   VariantMap options, protocol::PortalAnswer answer) {
    // The direct Print call blocks until its dialog is answered, so it runs on another thread
    // while this one finds and answers the dialog.
    auto caller = service.bus.connect();
    auto call = std::async(std::launch::async, [&] {
        return caller.call({portals::portal_name, portals::portal_path, backend, "Print",
                            {Variant(ObjectPath{"/r/print"}), Variant("org.example.Editor"), Variant(""), Variant(title),
                             document_fd(document), Variant::of(options)}});
    });
    const auto request = the_dialog(service);
    EXPECT_EQ(service.portals->answer(request.id, std::move(answer)), std::nullopt);
    const auto answered = call.get();
    EXPECT_TRUE(answered.ok()) << answered.error().text();
    // 99 flags a failed call, as in response().
    if (!answered) return {99, {}};
    const auto [response, results] = *answered->read<std::uint32_t, VariantMap>();
    // The backend's Print answers with empty results in every case checked here.
    EXPECT_TRUE(results.empty());
    return {response, dialog_of(request)};
}

TEST(PrintPortal, AJobCupsRefusesOrIppCannotCarryAnswersTwo) {
    PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.running()) << cupsd.why();
    PortalService service({.environment = {{"CUPS_SERVER", cupsd.where()}}});
    protocol::PrintOptions too_many;
    // This is above 2147483647, the largest integer IPP carries.
    too_many.copies = 3000000000u;
    protocol::PrintOptions past_the_last_page;
    // The page range's end is 2^31, one past the largest IPP integer.
    past_the_last_page.pages = {{1, 2147483648u}};
    struct Case {
        const char* what;
        std::string title;
        // The string "1" and the int32 1 are not tokens, so each case shows a dialog. An
        // accept_label that is not a string reaches the dialog as no label.
        VariantMap options;  // a token of another type than u is no token
        protocol::PortalAnswer answer;
        std::string why;
        std::optional<std::string> accept_label;
    };
    const std::vector<Case> cases{
        {"a queue accepting no jobs", "t", {{"token", Variant("1")}, {"accept_label", Variant("Print it")}},
         protocol::PortalAnswer::Print{"closed", {}}, "CUPS refused with IPP status 0x0506", "Print it"},
        {"a title past 16 bits", std::string(65536, 'a'),
         {{"token", Variant(std::int32_t{1})}, {"accept_label", Variant(std::int32_t{1})}},
         protocol::PortalAnswer::Print{"draft", {}},
         "the request cannot go to CUPS: job-name is longer than IPP carries (65535 bytes)"},
        {"copies past 31 bits", "t", {}, protocol::PortalAnswer::Print{"draft", too_many},
         "the request cannot go to CUPS: copies 3000000000 is larger than IPP carries (2147483647)"},
        {"a page past 31 bits", "t", {}, protocol::PortalAnswer::Print{"draft", past_the_last_page},
         "the request cannot go to CUPS: page 2147483648 is larger than IPP carries (2147483647)"},
    };
    // One service serves every case; direct backend calls need no front end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log::Capture capture;
        const auto [response, dialog] = printed_after_asking(service, c.title, one_page_pdf(), c.options, c.answer);
        EXPECT_EQ(response, 2u);
        EXPECT_EQ(dialog.accept_label, c.accept_label);
        const auto warned = warnings(capture);
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0].message, "a print job did not reach CUPS or its file");
        EXPECT_EQ(warned[0].fields, (std::vector<log::Field>{log::Field::plain("why", c.why)}));
    }
    // Nothing went out cut: the daemon holds no job at all.
    EXPECT_FALSE(std::filesystem::exists(cupsd.spool() / "d00001-001"));
}

TEST(PrintPortal, WithoutCupsOnlySavingAsPdfIsOfferedAndWritten) {
    PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.running()) << cupsd.why();
    // The daemon is stopped after it started, so CUPS_SERVER names an address with nothing
    // answering.
    cupsd.stop();
    PortalService service({.environment = {{"CUPS_SERVER", cupsd.where()}}});
    service.start_frontend();
    PrintPortalApplication application(service);
    // Each use prepares with empty settings and saves to `path`. It also checks that only the PDF
    // target is offered and that no printer is preselected.
    const auto prepared = [&](const std::string& path) {
        application.call("PreparePrint", dbus::pack(std::string(""), std::string("Letter"), VariantMap{}, VariantMap{},
                                                    VariantMap{}));
        const auto request = the_dialog(service);
        const protocol::PrintDialog& dialog = dialog_of(request);
        EXPECT_TRUE(dialog.printers.empty());
        EXPECT_EQ(dialog.printer, std::nullopt);
        EXPECT_EQ(dialog.pdf.name, "pdf");
        EXPECT_EQ(service.portals->answer(request.id, protocol::PortalAnswer::SaveToPdf{path, {}}), std::nullopt);
        return application.response();
    };

    const std::string saved = service.home.at("My Ré.pdf");
    const auto [response, results] = prepared(saved);
    ASSERT_EQ(response, 0u);
    const VariantMap settings = map_of(results, "settings");
    EXPECT_EQ(text_of(settings, "printer"), "Print to File");
    // The URI is percent-encoded: the space becomes %20 and é becomes its UTF-8 bytes %C3%A9.
    EXPECT_TRUE(text_of(settings, "output-uri").ends_with("/My%20R%C3%A9.pdf")) << text_of(settings, "output-uri");
    EXPECT_EQ(text_of(settings, "output-file-format"), "pdf");
    application.call("Print",
                     printing("Letter", document_fd(one_page_pdf()),
                                VariantMap{{"token", results.at("token")}}));
    EXPECT_EQ(application.response().first, 0u);
    // qpdf checks the written file's structure, and pdfinfo confirms it holds one page.
    EXPECT_EQ(cupsd.run({"qpdf", "--check", saved}), 0);
    const std::string info = service.home.at("pdfinfo.out");
    ASSERT_EQ(cupsd.run({"pdfinfo", saved}, info), 0);
    EXPECT_TRUE(std::regex_search(contents(info), std::regex("\nPages: +1\n"))) << contents(info);

    // A PostScript document is no PDF: nothing is written.
    const std::string refused = service.home.at("Out.pdf");
    const auto [again, chosen] = prepared(refused);
    ASSERT_EQ(again, 0u);
    log::Capture capture;
    // A PostScript header is rejected. The call answers 2, and the target file is never created.
    application.call("Print", printing("Letter", document_fd("%!PS-Adobe-3.0\n"),
                                         VariantMap{{"token", chosen.at("token")}}));
    EXPECT_EQ(application.response().first, 2u);
    const auto warned = warnings(capture);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].fields, (std::vector<log::Field>{log::Field::plain("why", "not a PDF for " + refused)}));
    EXPECT_FALSE(std::filesystem::exists(refused));
}

}  // namespace
}  // namespace velmora::compositor::testing

#include "velmora/host/printing/cups.hpp"

#include <array>
#include <cstdio>
#include <limits>

#include "cups_wire.hpp"
#include "velmora/text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host::cups {

namespace {

constexpr std::uint16_t print_job = 0x0002;
constexpr std::uint16_t get_printer_attributes = 0x000B;
constexpr std::uint16_t cups_get_default = 0x4001;
constexpr std::uint16_t cups_get_printers = 0x4002;
constexpr std::uint16_t not_found = 0x0406;

constexpr std::int64_t largest_integer = std::numeric_limits<std::int32_t>::max();

std::string_view document_format(std::string_view document) {
    if (document.starts_with("%PDF")) return "application/pdf";
    if (document.starts_with("%!")) return "application/postscript";
    return "application/octet-stream";
}

std::string_view sides_keyword(protocol::Sides sides) {
    switch (sides) {
        case protocol::Sides::OneSided: return "one-sided";
        case protocol::Sides::TwoSidedLongEdge: return "two-sided-long-edge";
        case protocol::Sides::TwoSidedShortEdge: return "two-sided-short-edge";
    }
    return {};
}

ipp::Attribute one(std::string name, ipp::Value value) { return {std::move(name), {std::move(value)}}; }

CupsError unsendable(std::string why) { return {CupsError::Kind::Unsendable, std::move(why), 0}; }

// IPP integers are signed 32-bit: a larger number would go out cut.
std::optional<CupsError> too_large(const protocol::PrintOptions& options) {
    auto over = [](std::string_view what, std::uint32_t number) {
        return unsendable(std::string(what) + " " + std::to_string(number) + " is larger than IPP carries (" +
                          std::to_string(largest_integer) + ")");
    };
    if (options.copies > largest_integer) return over("copies", options.copies);
    for (const protocol::PageRange& range : options.pages) {
        if (range.first > largest_integer) return over("page", range.first);
        if (range.last > largest_integer) return over("page", range.last);
    }
    return std::nullopt;
}

}  // namespace

std::string Endpoint::debug() const {
    return std::string(kind == Kind::Socket ? "Socket(" : "Host(") + velmora::text::quoted(where) + ")";
}

std::string CupsError::text() const {
    switch (kind) {
        case Kind::Unreachable: return "CUPS cannot be reached: " + detail;
        case Kind::NotHttp: return "CUPS's answer is not HTTP";
        case Kind::HttpStatus: return "CUPS answered HTTP " + std::to_string(status);
        case Kind::NotIpp: return "not an IPP message: " + detail;
        case Kind::Refused: {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04x", status);
            return std::string("CUPS refused with IPP status 0x") + hex;
        }
        case Kind::TimedOut: return "CUPS timed out: " + detail;
        case Kind::TooLarge: return "CUPS's answer is larger than " + detail;
        case Kind::Unsendable: return "the request cannot go to CUPS: " + detail;
    }
    return {};
}

Cups Cups::at(const std::optional<std::string>& server, std::string user, Limits limits) {
    Cups cups;
    cups.user_ = std::move(user);
    cups.limits_ = limits;
    if (server && !server->empty()) {
        if (server->front() == '/') {
            cups.endpoints_.push_back({Endpoint::Kind::Socket, *server});
        } else {
            std::string host = utf8::sanitized(*server);
            if (host.find(':') == std::string::npos) host += ":631";
            cups.endpoints_.push_back({Endpoint::Kind::Host, std::move(host)});
        }
    } else {
        cups.endpoints_ = {{Endpoint::Kind::Socket, "/run/cups/cups.sock"},
                           {Endpoint::Kind::Socket, "/var/run/cups/cups.sock"},
                           {Endpoint::Kind::Host, "localhost:631"}};
    }
    return cups;
}

Result<ipp::Message, CupsError> Cups::exchange(std::uint16_t operation, const std::optional<std::string>& printer,
                                               std::vector<ipp::Attribute> operation_attributes,
                                               std::vector<ipp::Attribute> job_attributes,
                                               std::string_view document) const {
    ipp::Message request{operation, 1, {}};
    ipp::Group operations{ipp::operation_group, {}};
    operations.attributes.push_back(one("attributes-charset", ipp::Charset{"utf-8"}));
    operations.attributes.push_back(one("attributes-natural-language", ipp::NaturalLanguage{"en"}));
    if (printer) operations.attributes.push_back(one("printer-uri", ipp::Uri{"ipp://localhost/printers/" + *printer}));
    for (ipp::Attribute& attribute : operation_attributes) operations.attributes.push_back(std::move(attribute));
    request.groups.push_back(std::move(operations));
    if (!job_attributes.empty()) request.groups.push_back({ipp::job_group, std::move(job_attributes)});
    // A name or value past 16 bits would go out cut: a long title, say.
    if (const auto oversized = request.oversized()) {
        return fail(
            unsendable(*oversized + " is longer than IPP carries (" + std::to_string(ipp::longest_field) + " bytes)"));
    }

    const std::string attributes = request.encoded({});
    const std::string head = "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\nContent-Length: " +
                             std::to_string(attributes.size() + document.size()) + "\r\nConnection: close\r\n\r\n";
    const std::array<std::string_view, 3> pieces{head, attributes, document};
    auto answer = round_trip(endpoints_, pieces, limits_);
    if (!answer) return fail(std::move(answer).error());
    auto body = http_body(*answer);
    if (!body) return fail(std::move(body).error());
    auto decoded = ipp::Message::decoded(*body);
    if (!decoded) return fail(CupsError{CupsError::Kind::NotIpp, std::string(decoded.error()), 0});
    if (decoded->message.code >= 0x0100) return fail(CupsError{CupsError::Kind::Refused, {}, decoded->message.code});
    return std::move(decoded->message);
}

Result<Offered, CupsError> Cups::printers() const {
    auto listed = exchange(cups_get_printers, std::nullopt, {requested({"printer-name"})}, {}, {});
    if (!listed) return fail(std::move(listed).error());
    Offered offered;
    auto named = exchange(cups_get_default, std::nullopt, {requested({"printer-name"})}, {}, {});
    if (named) {
        for (const ipp::Group& group : named->groups) {
            if (group.tag != ipp::printer_group) continue;
            offered.default_printer = printer(group).name;
            break;
        }
    } else if (named.error().kind != CupsError::Kind::Refused || named.error().status != not_found) {
        return fail(std::move(named).error());
    }
    for (const ipp::Group& group : listed->groups) {
        if (group.tag != ipp::printer_group) continue;
        auto described = exchange(
            get_printer_attributes, printer(group).name,
            {requested({"printer-name", "printer-info", "media-supported", "media-default", "copies-supported",
                        "sides-supported", "sides-default", "print-color-mode-supported", "print-color-mode-default",
                        "orientation-requested-supported", "orientation-requested-default", "print-quality-supported",
                        "print-quality-default", "page-ranges-supported"})},
            {}, {});
        if (!described) return fail(std::move(described).error());
        for (const ipp::Group& attributes : described->groups) {
            if (attributes.tag == ipp::printer_group) offered.printers.push_back(printer(attributes));
        }
    }
    return offered;
}

Result<Unit, CupsError> Cups::print(std::string_view printer, const protocol::PrintOptions& options,
                                    std::string_view title, std::string_view document) const {
    if (auto refused = too_large(options)) return fail(std::move(*refused));
    std::vector<ipp::Attribute> operation{
        one("requesting-user-name", ipp::Name{user_}), one("job-name", ipp::Name{std::string(title)}),
        one("document-format", ipp::MimeType{std::string(document_format(document))})};
    std::vector<ipp::Attribute> job{one("copies", ipp::Integer{static_cast<std::int32_t>(options.copies)})};
    if (options.media) job.push_back(one("media", ipp::Keyword{*options.media}));
    if (options.sides) job.push_back(one("sides", ipp::Keyword{std::string(sides_keyword(*options.sides))}));
    if (options.color_mode) {
        job.push_back(one("print-color-mode",
                          ipp::Keyword{options.color_mode == protocol::ColorMode::Color ? "color" : "monochrome"}));
    }
    if (options.orientation) {
        job.push_back(one("orientation-requested", ipp::Enum{static_cast<std::int32_t>(*options.orientation) + 3}));
    }
    if (options.quality)
        job.push_back(one("print-quality", ipp::Enum{static_cast<std::int32_t>(*options.quality) + 3}));
    if (!options.pages.empty()) {
        ipp::Attribute ranges{"page-ranges", {}};
        for (const protocol::PageRange& range : options.pages) {
            ranges.values.push_back(
                ipp::Range{static_cast<std::int32_t>(range.first), static_cast<std::int32_t>(range.last)});
        }
        job.push_back(std::move(ranges));
    }
    auto answered = exchange(print_job, std::string(printer), std::move(operation), std::move(job), document);
    if (!answered) return fail(std::move(answered).error());
    return Unit{};
}

ipp::Attribute requested(const std::vector<std::string_view>& names) {
    ipp::Attribute attribute{"requested-attributes", {}};
    for (std::string_view name : names) attribute.values.push_back(ipp::Keyword{std::string(name)});
    return attribute;
}

}  // namespace velmora::host::cups

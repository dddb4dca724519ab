#pragma once
// The client of the CUPS daemon: lists the printers with what they offer and sends print jobs,
// speaking IPP over HTTP/1.1 on the CUPS socket or host. Every call blocks, opens its own
// connection and shares nothing; callers run it on a thread of their own.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/host/printing/ipp.hpp"
#include "velmora/protocol/portal_request.hpp"
#include "velmora/protocol/print.hpp"
#include "velmora/result.hpp"

namespace velmora::host::cups {

struct Endpoint {
    enum class Kind { Socket, Host };
    Kind kind = Kind::Socket;
    std::string where;  // a socket's path, or host and port joined by ":"

    // Socket("/run/cups/cups.sock"), as error texts name it.
    std::string debug() const;
    bool operator==(const Endpoint&) const = default;
};

struct CupsError {
    enum class Kind {
        Unreachable,  // detail: every endpoint tried, or the broken connection's error
        NotHttp,
        HttpStatus,  // status: the HTTP status
        NotIpp,      // detail: what the decoder found wrong
        Refused,     // status: the IPP status
        TimedOut,    // detail: what did not come in time
        TooLarge,    // detail: the limit
        Unsendable,  // detail: why the request cannot be written
    };
    Kind kind = Kind::Unreachable;
    std::string detail;
    std::uint16_t status = 0;

    // "CUPS cannot be reached: …", "CUPS refused with IPP status 0x0506", …
    std::string text() const;
    bool operator==(const CupsError&) const = default;
};

// How long a daemon may keep an exchange waiting, and how much it may answer.
struct Limits {
    std::chrono::milliseconds time = std::chrono::seconds(30);
    std::size_t answer = std::size_t{16} << 20;
};

struct Offered {
    std::vector<protocol::Printer> printers;  // in CUPS's order
    std::optional<std::string> default_printer;
    bool operator==(const Offered&) const = default;
};

class Cups {
public:
    // From CUPS_SERVER (absent when unset): "/path" a socket, "host" or "host:port" a host,
    // nothing the usual sockets and then localhost:631. Jobs go as `user`.
    static Cups at(const std::optional<std::string>& server, std::string user, Limits limits = {});

    const std::vector<Endpoint>& endpoints() const { return endpoints_; }

    // Every printer with its capabilities, and the default one.
    Result<Offered, CupsError> printers() const;

    // One Print-Job of the whole document.
    Result<Unit, CupsError> print(std::string_view printer, const protocol::PrintOptions& options,
                                  std::string_view title, std::string_view document) const;

    // One request and its answer over a connection of its own; an answer with an IPP status of
    // 0x0100 or more is Refused.
    Result<ipp::Message, CupsError> exchange(std::uint16_t operation, const std::optional<std::string>& printer,
                                             std::vector<ipp::Attribute> operation_attributes,
                                             std::vector<ipp::Attribute> job_attributes,
                                             std::string_view document) const;

private:
    std::vector<Endpoint> endpoints_;
    std::string user_;
    Limits limits_;
};

// requested-attributes holding the names as keywords.
ipp::Attribute requested(const std::vector<std::string_view>& names);

// A printer as the print dialog offers it, from one printer-attributes group.
protocol::Printer printer(const ipp::Group& group);

// The IPP body of a complete HTTP answer.
Result<std::string, CupsError> http_body(std::string_view answer);

// The data of a body in chunked transfer coding.
Result<std::string, CupsError> dechunked(std::string_view body);

}  // namespace velmora::host::cups

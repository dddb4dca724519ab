#pragma once
// The session document: written once by the compositor when every socket is bound, and read
// by the launcher, which takes its appearance as the sign that the desktop can be reached.
#include <cstdint>
#include <string>

#include "velmora/json/io.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::launch {

struct Session {
    std::uint32_t protocol = 1;
    // The bytes of the chrome socket's path; publish refuses one that is not UTF-8.
    std::string chrome_socket;
    std::string wayland_display;
    std::string chrome_wayland_display;

    bool operator==(const Session&) const = default;
};

struct PublishError {
    // The document's path as text (invalid UTF-8 replaced by U+FFFD).
    std::string path;
    ErrorKind kind;

    // "could not publish the session to <path>: <kind>"
    std::string message() const;
    bool operator==(const PublishError&) const = default;
};

// The document's text: indented by two spaces, no newline after the closing brace.
std::string session_text(const Session& session);

// Writes the document to `path` through "<name>.new" beside it and a rename, so that a reader
// never sees half of it. After a failure the path is as it was and no temporary file is left.
Result<Unit, PublishError> publish(const Session& session, const std::string& path);

}  // namespace velmora::launch

VELMORA_JSON_EXTERN(velmora::launch::Session);

#include "velmora/launch/session_json.hpp"

#include <cstdio>
#include <unistd.h>

#include "velmora/launch/path_names.hpp"
#include "velmora/replace_file.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch {

std::string PublishError::message() const {
    return "could not publish the session to " + path + ": " + std::string(kind_name(kind));
}

std::string session_text(const Session& session) { return json::to_pretty_string(session); }

Result<Unit, PublishError> publish(const Session& session, const std::string& path) {
    const auto refused = [&](ErrorKind kind) { return fail(PublishError{utf8::sanitized(path), kind}); };
    // A socket path with its bad bytes replaced would send the launcher elsewhere.
    if (!utf8::valid(session.chrome_socket)) return refused(ErrorKind::InvalidData);
    const std::string text = session_text(session);

    auto name = file_name(path);
    if (!name) return refused(ErrorKind::InvalidInput);
    const std::size_t name_end = static_cast<std::size_t>(name->data() - path.data()) + name->size();
    auto written = replace_file(path.substr(0, name_end), text);
    if (!written) return refused(written.error().kind());
    return Unit{};
}

}  // namespace velmora::launch

VELMORA_JSON_INSTANTIATE(velmora::launch::Session);

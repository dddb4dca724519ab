/*
 * Reads requests from JSON and checks that the paths a request carries are UTF-8 before the
 * request is written out as JSON.
 */
#include "velmora/launch/control_request_json.hpp"

#include "velmora/utf8.hpp"

namespace velmora::launch::control {

namespace {

bool text(const std::filesystem::path& path) { return utf8::valid(path.native()); }

}  // namespace

// Clients quote these refusals word for word, and they call a null a "unit value".
Result<Request, json::Error> parse_request(std::string_view text) {
    return json::read<Request>(text, json::ReadOptions{.null_is_unit_value = true});
}

// Only LoadShell, RunApp, a Screenshot with a file, and LoadUnpacked carry paths. The first path
// that is not UTF-8 is returned sanitized for an error message, and nullopt means every path is
// text or there is none.
std::optional<std::string> path_not_text(const Request& request) {
    std::vector<const std::filesystem::path*> paths;
    if (const auto* r = std::get_if<requests::LoadShell>(&request)) paths = {&r->root, &r->module};
    if (const auto* r = std::get_if<requests::RunApp>(&request)) paths = {&r->root, &r->module};
    if (const auto* r = std::get_if<requests::Screenshot>(&request); r && r->file) paths = {&*r->file};
    if (const auto* r = std::get_if<requests::LoadUnpacked>(&request)) paths = {&r->directory};
    for (const auto* path : paths) {
        if (!text(*path)) return utf8::sanitized(path->native());
    }
    return std::nullopt;
}

// Gives nullopt rather than JSON for a request whose path JSON could not carry.
std::optional<std::string> request_text(const Request& request) {
    if (path_not_text(request)) return std::nullopt;
    return json::to_string(request);
}

}  // namespace velmora::launch::control

VELMORA_JSON_INSTANTIATE(velmora::launch::control::Request);

/*
 * Reads and writes responses as JSON, one response per newline-terminated line, and checks that
 * the paths a response names are UTF-8.
 */
#include "velmora/launch/control_response_json.hpp"

#include "velmora/protocol/debug_text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch::control {

namespace {

// An absent path counts as text.
bool text(const std::optional<std::filesystem::path>& path) { return !path || utf8::valid(path->native()); }

}  // namespace

Result<Response, json::Error> parse_response(std::string_view text) { return json::read<Response>(text); }

std::string to_line(const Response& response) {
    std::string out = json::to_string(response);
    out += '\n';
    return out;
}

// Only Shell, Captured and SettingsFiles name paths, and SettingsFiles passes only when all four
// of its paths are text. Every other response passes.
bool paths_are_text(const Response& response) {
    if (const auto* r = std::get_if<responses::Shell>(&response)) return text(r->module);
    if (const auto* r = std::get_if<responses::Captured>(&response)) return text(r->file);
    if (const auto* r = std::get_if<responses::SettingsFiles>(&response))
        return text(r->files.config) && text(r->files.evaluated) && text(r->files.shell) && text(r->files.options);
    return true;
}

std::string debug_text(const Response& response) { return protocol::debug_text(response); }

}  // namespace velmora::launch::control

VELMORA_JSON_INSTANTIATE(velmora::launch::control::Response);

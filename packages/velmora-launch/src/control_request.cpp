#include "velmora/launch/control_request.hpp"

#include "velmora/utf8.hpp"

namespace velmora::launch::control {

namespace {

bool text(const std::filesystem::path& path) { return utf8::valid(path.native()); }

}  // namespace

Result<Request, json::Error> parse_request(std::string_view text) { return json::read<Request>(text); }

std::optional<std::string> request_text(const Request& request) {
    bool ok = true;
    if (const auto* r = std::get_if<requests::LoadShell>(&request)) ok = text(r->root) && text(r->module);
    if (const auto* r = std::get_if<requests::RunApp>(&request)) ok = text(r->root) && text(r->module);
    if (const auto* r = std::get_if<requests::Screenshot>(&request)) ok = !r->file || text(*r->file);
    if (const auto* r = std::get_if<requests::LoadUnpacked>(&request)) ok = text(r->directory);
    if (!ok) return std::nullopt;
    return json::to_string(request);
}

}  // namespace velmora::launch::control

#include "velmora/launch/control.hpp"

#include "velmora/text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch {

namespace {

// The texts of a request that must be UTF-8 to be written.
std::vector<const std::string*> texts(const Request& request) {
    struct Texts {
        std::vector<const std::string*> operator()(const request::WhichShell&) const { return {}; }
        std::vector<const std::string*> operator()(const request::LoadShell& r) const { return {&r.root, &r.module}; }
        std::vector<const std::string*> operator()(const request::OpenUrl& r) const { return {&r.url}; }
        std::vector<const std::string*> operator()(const request::OpenApp& r) const { return {&r.url}; }
        std::vector<const std::string*> operator()(const request::RunApp& r) const { return {&r.root, &r.module}; }
        std::vector<const std::string*> operator()(const request::Screenshot& r) const {
            if (r.file) return {&*r.file};
            return {};
        }
        std::vector<const std::string*> operator()(const request::SendShell& r) const {
            std::vector<const std::string*> out;
            for (const std::string& word : r.command) out.push_back(&word);
            return out;
        }
        std::vector<const std::string*> operator()(const request::DisableWhileTyping&) const { return {}; }
    };
    return std::visit(Texts{}, static_cast<const Request::variant&>(request));
}

std::string optional_path(const std::optional<std::string>& path) {
    return path ? "Some(" + text::quoted(*path) + ")" : "None";
}

}  // namespace

Result<std::string, std::string> request_line(const Request& request) {
    for (const std::string* text : texts(request)) {
        if (!utf8::valid(*text)) {
            return fail(utf8::sanitized(*text) + " is not UTF-8 text, and a desktop is asked in JSON, which carries "
                                                 "nothing else");
        }
    }
    return json::to_string(request);
}

Result<Response, json::Error> parse_response(std::string_view text) { return json::read<Response>(text); }

std::string debug(const Response& response) {
    struct Debug {
        std::string operator()(const response::Shell& r) const { return "Shell { module: " + text::quoted(r.module) + " }"; }
        std::string operator()(const response::Opened&) const { return "Opened"; }
        std::string operator()(const response::Captured& r) const {
            return "Captured { file: " + text::quoted(r.file) + " }";
        }
        std::string operator()(const response::Canceled&) const { return "Canceled"; }
        std::string operator()(const response::Copied&) const { return "Copied"; }
        std::string operator()(const response::Sent&) const { return "Sent"; }
        std::string operator()(const response::SettingsFiles& r) const {
            return "SettingsFiles { files: SettingsFiles { config: " + optional_path(r.files.config) +
                   ", evaluated: " + optional_path(r.files.evaluated) + ", shell: " + optional_path(r.files.shell) +
                   ", options: " + optional_path(r.files.options) + " } }";
        }
        std::string operator()(const response::Stored&) const { return "Stored"; }
        std::string operator()(const response::DisableWhileTyping& r) const {
            return std::string("DisableWhileTyping { enabled: ") + (r.enabled ? "true" : "false") + " }";
        }
        std::string operator()(const response::Refused& r) const { return "Refused { why: " + text::quoted(r.why) + " }"; }
    };
    return std::visit(Debug{}, static_cast<const Response::variant&>(response));
}

}  // namespace velmora::launch

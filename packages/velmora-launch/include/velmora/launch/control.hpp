/*
 * The command line's own copy of the control socket's records, each carrying its JSON form as
 * static members. A json_variant gives the alternative's tag text, the name messages use, and its
 * fields; json_tagged on the whole variant makes "type" the key that picks the alternative.
 * request_line writes a Request this way and parse_response reads one Response back. The tags
 * match the ones in control_request_json.hpp and control_response_json.hpp, and paths are held
 * here as plain strings, which is why request_line can fail on text that is not UTF-8.
 */
#pragma once
// The control socket's records as the command line uses them: the requests its verbs send
// and the answers a desktop gives.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/json.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

// The three texts follow the enumerators' order, and they are the same texts the desktop's own
// Switch uses, so a value written here reads there.
enum class Switch { On, Off, Toggle };
constexpr auto json_values(Switch) { return json::values("on", "off", "toggle"); }

namespace request {

// A unit variant: it has no fields, so its "type" tag alone is the request.
struct WhichShell {
    static constexpr auto json_variant() { return json::unit_variant("which_shell", "WhichShell"); }
    bool operator==(const WhichShell&) const = default;
};
// root is the folder holding the built shell module and module its file name inside it, both as
// text.
struct LoadShell {
    std::string root;
    std::string module;
    static constexpr auto json_variant() {
        return json::variant("load_shell", "LoadShell", json::field("root", &LoadShell::root),
                             json::field("module", &LoadShell::module));
    }
    bool operator==(const LoadShell&) const = default;
};
struct OpenUrl {
    std::string url;
    static constexpr auto json_variant() { return json::variant("open_url", "OpenUrl", json::field("url", &OpenUrl::url)); }
    bool operator==(const OpenUrl&) const = default;
};
struct OpenApp {
    std::string url;
    static constexpr auto json_variant() { return json::variant("open_app", "OpenApp", json::field("url", &OpenApp::url)); }
    bool operator==(const OpenApp&) const = default;
};
struct RunApp {
    std::string root;
    std::string module;
    // Same fields as LoadShell under its own tag, so the two are told apart only by "type".
    static constexpr auto json_variant() {
        return json::variant("run_app", "RunApp", json::field("root", &RunApp::root),
                             json::field("module", &RunApp::module));
    }
    bool operator==(const RunApp&) const = default;
};
// No file asks the desktop to offer the shot to the user. The answer is then Canceled or Copied
// rather than Captured.
struct Screenshot {
    std::optional<std::string> file;
    static constexpr auto json_variant() {
        return json::variant("screenshot", "Screenshot", json::field("file", &Screenshot::file));
    }
    bool operator==(const Screenshot&) const = default;
};
struct SendShell {
    std::vector<std::string> command;
    // The command's words go as a JSON array of strings, in order.
    static constexpr auto json_variant() {
        return json::variant("send_shell", "SendShell", json::field("command", &SendShell::command));
    }
    bool operator==(const SendShell&) const = default;
};
// No value only asks for the current setting; the answer is response::DisableWhileTyping either
// way.
struct DisableWhileTyping {
    std::optional<Switch> to;
    static constexpr auto json_variant() {
        return json::variant("disable_while_typing", "DisableWhileTyping", json::field("to", &DisableWhileTyping::to));
    }
    bool operator==(const DisableWhileTyping&) const = default;
};

}  // namespace request

// The requests of the command line's verbs.
struct Request : std::variant<request::WhichShell, request::LoadShell, request::OpenUrl, request::OpenApp,
                              request::RunApp, request::Screenshot, request::SendShell, request::DisableWhileTyping> {
    using variant::variant;
    static constexpr auto json_tagged() { return json::tagged("type", "Request"); }
    // Defaulted equality compares the variant base: two requests are equal only when they hold the
    // same alternative with equal fields.
    bool operator==(const Request&) const = default;
};

// A request's compact JSON; fails with the first path or text that is not UTF-8.
Result<std::string, std::string> request_line(const Request& request);

namespace response {

struct Shell {
    std::string module;
    static constexpr auto json_variant() { return json::variant("shell", "Shell", json::field("module", &Shell::module)); }
};
struct Opened {
    static constexpr auto json_variant() { return json::unit_variant("opened", "Opened"); }
};
struct Captured {
    std::string file;
    static constexpr auto json_variant() {
        return json::variant("captured", "Captured", json::field("file", &Captured::file));
    }
};
struct Canceled {
    static constexpr auto json_variant() { return json::unit_variant("canceled", "Canceled"); }
};
struct Copied {
    static constexpr auto json_variant() { return json::unit_variant("copied", "Copied"); }
};
struct Sent {
    static constexpr auto json_variant() { return json::unit_variant("sent", "Sent"); }
};
// A plain record, not a variant: it has no tag of its own and appears only nested under the
// "files" key of SettingsFiles.
struct Files {
    std::optional<std::string> config;
    std::optional<std::string> evaluated;
    std::optional<std::string> shell;
    std::optional<std::string> options;
    static constexpr auto json_record() {
        return json::record("SettingsFiles", json::field("config", &Files::config),
                            json::field("evaluated", &Files::evaluated), json::field("shell", &Files::shell),
                            json::field("options", &Files::options));
    }
};
// The answer to the app host's settings request; the command line only reads it to name it in a
// message.
struct SettingsFiles {
    Files files;
    static constexpr auto json_variant() {
        return json::variant("settings_files", "SettingsFiles", json::field("files", &SettingsFiles::files));
    }
};
struct Stored {
    static constexpr auto json_variant() { return json::unit_variant("stored", "Stored"); }
};
// enabled starts false, so a default-built value reads as the setting being off.
struct DisableWhileTyping {
    bool enabled = false;
    static constexpr auto json_variant() {
        return json::variant("disable_while_typing", "DisableWhileTyping",
                             json::field("enabled", &DisableWhileTyping::enabled));
    }
};
// why carries the desktop's own reason text for turning the request down.
struct Refused {
    std::string why;
    static constexpr auto json_variant() { return json::variant("refused", "Refused", json::field("why", &Refused::why)); }
};

}  // namespace response

// The desktop's answers the command line reads, and the settings files, which answer only
// the app host but show what an unexpected answer looks like.
struct Response : std::variant<response::Shell, response::Opened, response::Captured, response::Canceled,
                               response::Copied, response::Sent, response::SettingsFiles, response::Stored,
                               response::DisableWhileTyping, response::Refused> {
    using variant::variant;
    // Reading picks the alternative by the "type" value, for example "captured" gives Captured
    // with its "file".
    static constexpr auto json_tagged() { return json::tagged("type", "Response"); }
};

// One response object, with nothing but JSON white space after it.
Result<Response, json::Error> parse_response(std::string_view text);

// The variant's name and fields, as messages quote it: Shell { module: "/s/shell.js" }.
std::string debug(const Response& response);

}  // namespace velmora::launch

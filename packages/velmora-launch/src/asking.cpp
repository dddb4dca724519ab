/*
 * Sends one control request to a running desktop and turns the reply into printed output and an
 * exit status. time_out chooses how long to wait for a request. asked refuses when no socket is
 * known, calls the supplied Asker, and prints or reports according to the kind of response.
 */
#include "velmora/launch/asking.hpp"

namespace velmora::launch {

// A screenshot saved to a file is given 15 seconds. A screenshot without a file gets nullopt,
// which is passed to the Asker as no time-out. Every other request gets 5 seconds.
std::optional<std::chrono::milliseconds> time_out(const Request& request) {
    if (const auto* shot = std::get_if<request::Screenshot>(&request)) {
        if (!shot->file) return std::nullopt;
        return std::chrono::seconds(15);
    }
    return std::chrono::seconds(5);
}

Result<int, std::string> asked(const Request& request, const std::optional<std::string>& socket, std::ostream& out,
                               std::ostream& errors, const Asker& ask) {
    if (!socket) {
        return fail(std::string(
            "VELMORA_SOCK is not set, so there is no desktop here to ask. A desktop puts it in the environment of "
            "everything it starts \u2014 run this from a terminal inside the desktop you mean, or set VELMORA_SOCK to "
            "its socket."));
    }
    // A transport failure becomes the message of its error, which main prints after "velmora: ".
    auto answer = ask(*socket, request, time_out(request));
    if (!answer) return fail(answer.error().message());
    const Response& response = *answer;
    // Status is 0 for answers that are printed, for Opened and Sent, and for Copied, which is only
    // noted on errors. Canceled and Refused give 1, and a response that no command asks for
    // becomes a failure message.
    if (const auto* shell = std::get_if<response::Shell>(&response)) {
        out << shell->module << '\n';
    } else if (std::holds_alternative<response::Opened>(response) || std::holds_alternative<response::Sent>(response)) {
    } else if (const auto* captured = std::get_if<response::Captured>(&response)) {
        out << captured->file << '\n';
    } else if (std::holds_alternative<response::Canceled>(response)) {
        errors << "velmora: the screenshot was canceled\n";
        return 1;
    } else if (std::holds_alternative<response::Copied>(response)) {
        errors << "velmora: the screenshot was copied to the clipboard\n";
    } else if (const auto* setting = std::get_if<response::DisableWhileTyping>(&response)) {
        out << (setting->enabled ? "on" : "off") << '\n';
    } else if (const auto* refused = std::get_if<response::Refused>(&response)) {
        errors << "velmora: " << refused->why << '\n';
        return 1;
    } else {
        return fail("the desktop answered " + debug(response) + ", which no command asks for");
    }
    out.flush();
    return 0;
}

}  // namespace velmora::launch

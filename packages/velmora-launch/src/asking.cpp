#include "velmora/launch/asking.hpp"

namespace velmora::launch {

Result<int, std::string> asked(const control::Request& request, const std::optional<std::string>& socket,
                               std::ostream& out, std::ostream& errors, const Asker& ask) {
    namespace responses = control::responses;
    if (!socket) {
        return fail(std::string(
            "VELMORA_SOCK is not set, so there is no desktop here to ask. A desktop puts it in the environment of "
            "everything it starts \u2014 run this from a terminal inside the desktop you mean, or set VELMORA_SOCK to "
            "its socket."));
    }
    auto answer = ask(*socket, request, control_socket::timeout_for(request));
    if (!answer) return fail(answer.error().message());
    const control::Response& response = *answer;
    if (const auto* shell = std::get_if<responses::Shell>(&response)) {
        out << shell->module.native() << '\n';
    } else if (std::holds_alternative<responses::Opened>(response) ||
               std::holds_alternative<responses::Sent>(response)) {
    } else if (const auto* captured = std::get_if<responses::Captured>(&response)) {
        out << captured->file.native() << '\n';
    } else if (std::holds_alternative<responses::Canceled>(response)) {
        errors << "velmora: the screenshot was canceled\n";
        return 1;
    } else if (std::holds_alternative<responses::Copied>(response)) {
        errors << "velmora: the screenshot was copied to the clipboard\n";
    } else if (const auto* setting = std::get_if<responses::DisableWhileTyping>(&response)) {
        out << (setting->enabled ? "on" : "off") << '\n';
    } else if (const auto* refused = std::get_if<responses::Refused>(&response)) {
        errors << "velmora: " << refused->why << '\n';
        return 1;
    } else {
        return fail("the desktop answered " + control::debug_text(response) + ", which no command asks for");
    }
    out.flush();
    return 0;
}

}  // namespace velmora::launch

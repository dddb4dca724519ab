/*
 * Runs the app host. It checks that the socket value is set and valid UTF-8, then asks the desktop
 * for its settings files. It starts a watcher on their folders that sends "changed" frames through
 * the shared output. It then answers the app's request frames from in until that input ends. Both
 * the watcher's thread and the serving loop write to the output, hence it is shared.
 */
#include "velmora/launch/app_host/host.hpp"

#include <memory>

#include "velmora/launch/app_host/file_watcher.hpp"
#include "velmora/launch/app_host/frames.hpp"
#include "velmora/launch/app_host/requests.hpp"
#include "velmora/launch/app_host/settings_files.hpp"
#include "velmora/launch/line_socket.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch::app_host {

namespace {

constexpr std::string_view socket_variable = "VELMORA_SOCK";

// Used both for an unset socket value and for one that is not UTF-8.
std::string no_socket() {
    const std::string name(socket_variable);
    return name + " is not set, so there is no desktop here to ask. A desktop puts it in the environment of "
                  "everything it starts \u2014 run this from a terminal inside the desktop you mean, or set " +
           name + " to its socket.";
}

// Answers every frame until the input ends.
Result<Unit, std::string> serve(int in, Output& output, const HostServices& services) {
    for (;;) {
        auto body = read_frame(in);
        if (!body) return fail("cannot read the app: " + body.error());
        // An empty optional is the clean end of input, which ends the run with success.
        if (!*body) return Unit{};
        auto request = parse_body(**body);
        if (!request) return fail("cannot read the app: " + request.error());
        json::Value reply = answer(*request, services);
        // id is copied out before the reply is moved into say, so a refusal sent in its place
        // still carries the request's id.
        json::Value id = reply.find("id") ? *reply.find("id") : json::Value();
        auto said = output.say(std::move(reply));
        // An answer too large for the app is refused instead; the app can go on.
        if (!said && said.error().too_large) said = output.say(refusal(said.error().text, std::move(id)));
        // A failed write, or a refusal that also fails, ends serving with an error.
        if (!said) return fail(said.error().message());
    }
}

}  // namespace

Result<Unit, std::string> run(const std::optional<std::string>& socket, int in, int out, const MakeServices& make) {
    if (!socket || !utf8::valid(*socket)) return fail(no_socket());
    auto output = std::make_shared<Output>(out);
    const HostServices services = make(*socket);

    auto asked = services.ask_desktop(control::requests::SettingsFiles{});
    if (!asked) return fail(std::move(asked).error());
    const auto* answered = std::get_if<control::responses::SettingsFiles>(&*asked);
    if (!answered) return fail("the desktop answered " + control::debug_text(*asked) + " for its files");

    // The watcher lives until run returns, so changes are reported all through serve; returning
    // destroys it and stops its thread.
    auto watcher = FileWatcher::create(watching(watched_files(answered->files), output));
    if (!watcher) return fail("cannot watch the settings files: " + watcher.error().text());
    // The handler gets the files themselves to filter events, while the watches go on their
    // folders.
    for (const auto& folder : watched(answered->files)) {
        if (auto watching = watcher->watch(folder); !watching)
            return fail("cannot watch " + line_socket::shown(folder) + ": " + watching.error().text());
    }
    return serve(in, *output, services);
}

}  // namespace velmora::launch::app_host

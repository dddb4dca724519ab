// The desktop's own screenshot, asked by shell pages and the launcher.
#include <unistd.h>

#include <utility>

#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/portals/queue.hpp"
#include "velmora/compositor/portals/screenshot.hpp"
#include "velmora/host/file_bytes.hpp"
#include "velmora/protocol/portal_answer_json.hpp"

namespace velmora::compositor::portals::screenshot {

namespace {

// Wraps a message as an error of kind Other; every failure in this file uses it except a dismissed
// dialog, which gets the Canceled kind so callers can tell the two apart.
protocol::SystemError other(std::string message) { return {protocol::SystemErrorKind::Other, std::move(message)}; }

// The kind's name as the answer's debug text shows it ("Refused").
std::string kind_name(const protocol::PortalAnswer& answer) {
    // Visits whichever alternative the answer holds and takes the name from the JSON description
    // of that alternative's type, so the text depends only on the kind and never on the values it
    // carries.
    return std::visit([](const auto& kind) { return std::string(json_variant(json::Of<std::decay_t<decltype(kind)>>{}).name); },
                      static_cast<const protocol::portal_answer::Alternatives&>(answer));
}

}  // namespace

// Hands the path to replace_file as a plain string and returns its result and error unchanged.
Result<Unit, SysError> write_in_place_of(const std::filesystem::path& file, std::string_view bytes) {
    return replace_file(file.string(), bytes);
}

// The returned callable shares ownership of shots and queue, so it stays usable after the caller
// drops its own pointers.
ForTheShell for_the_shell(std::shared_ptr<const Shots> shots, std::shared_ptr<Queue> queue) {
    return [shots = std::move(shots), queue = std::move(queue)](
               std::optional<std::string> file) -> Result<std::optional<std::string>, protocol::SystemError> {
        // The desk is shot before anything else: the same image is either written straight to the
        // file or frozen and shown in the dialog, so what the user picks from matches what was on
        // screen.
        auto desk = shots->shoot_desk();
        if (!desk) return fail(other("the desk could not be shot: " + desk.error()));
        // When a file is named, no dialog is asked: the whole desk is encoded and written there,
        // and the same path is returned.
        if (file) {
            if (auto written = write_in_place_of(*file, host::screenshot::encode(desk->shot)); !written)
                return fail(other("the screenshot could not be written: " + written.error().text()));
            return file;
        }
        // Without a file, the shell is asked, under the caller name velmora:shell, to show the
        // frozen desk.
        const auto answer =
            ask_unbidden(queue, "velmora:shell", "", protocol::PortalKind::Screenshot{frozen(desk.value())});
        // picked crops the frozen desk, shoots a window afresh, or hands back the answer itself
        // when nothing was picked.
        auto pick = picked(answer, *shots, desk->shot);
        if (auto* failed = std::get_if<NotShot>(&pick)) return fail(other("the window could not be shot: " + failed->why));
        if (auto* unpicked = std::get_if<protocol::PortalAnswer>(&pick)) {
            // Only a Canceled answer counts as a dismissal; any other kind of answer is reported
            // by its name.
            if (std::holds_alternative<protocol::PortalAnswer::Canceled>(*unpicked))
                return fail(protocol::SystemError{protocol::SystemErrorKind::Canceled, "the screenshot dialog was dismissed"});
            return fail(other("the screenshot dialog was not answered: " + kind_name(*unpicked)));
        }
        auto& chosen = std::get<Picked>(pick);
        // A copied shot is encoded and put on the clipboard, and an empty optional is returned
        // because no file was made.
        if (chosen.copy) {
            if (auto copied = shots->copy(host::screenshot::encode(chosen.shot)); !copied)
                return fail(other("the screenshot could not be copied: " + copied.error()));
            return std::optional<std::string>();
        }
        auto saved = shots->save(chosen.shot);
        // A saved shot returns the path that save chose, as a string.
        if (!saved) return fail(other("the screenshot could not be saved: " + saved.error()));
        return std::optional<std::string>(saved->string());
    };
}

}  // namespace velmora::compositor::portals::screenshot

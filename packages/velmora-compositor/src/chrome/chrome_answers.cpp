// What is answered on the asking connection alone: direct responses, the system bridge's
// replies, refusals while the desk is locked, and file searches.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "velmora/compositor/chrome/chrome_connection.hpp"
#include "velmora/compositor/lock/desk_lock.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/services/file_search.hpp"
#include "velmora/compositor/services/system_bridge.hpp"
#include "velmora/host/ipc.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* target = "velmora_compositor::chrome_connection";

// Wraps an error of the given kind as a failed system reply to request id.
protocol::HostMessage refusal(std::uint32_t id, protocol::SystemErrorKind kind, std::string message) {
    return protocol::HostMessage::SystemReply{
        id, protocol::SystemReply::Failed{protocol::SystemError{kind, std::move(message)}}};
}

}  // namespace

// Writes the batch under one hold of the writer and stops at the first failed write, returning
// false with the rest unsent. An empty batch returns true without taking the hold.
bool write_responses(ChromeHub& hub, ChromeWriter& writer, const Messages& responses) {
    if (responses.empty()) return true;
    auto held = writer.hold();
    for (const auto& message : responses) {
        std::string line;
        if (std::holds_alternative<protocol::HostMessage::Displays>(message)) {
            // The displays as they are now, not as they were when the batch was made.
            const auto fresh = hub.host.with([](const Model& model) { return model.describe_desktop(); });
            const auto* displays = std::get_if<protocol::HostMessage::Displays>(&fresh);
            check(displays != nullptr, "describe_desktop tells the displays and nothing else");
            log::debug(target, "told the chrome about " + std::to_string(displays->displays.size()) + " display(s)");
            line = host::to_line(fresh);
        } else {
            line = host::to_line(message);
        }
        if (!held.write(line)) return false;
    }
    return true;
}

void send_on_the_connection(ChromeWriter& writer, const protocol::HostMessage& message) {
    // The writer is drained only after a successful write; a failed write is dropped.
    if (writer.write(host::to_line(message))) writer.drain();
}

// Refuses an app the model does not know with NotFound. Otherwise it forwards the states as a
// client request and succeeds without waiting for them to be applied.
Result<Unit, protocol::SystemError> set_window_states_hook(ChromeHub& hub, const std::string& app_id,
                                                           std::vector<protocol::WindowState> states) {
    const bool known = hub.host.with([&app_id](const Model& model) { return model.has_app(app_id); });
    if (!known) return fail(protocol::SystemError{protocol::SystemErrorKind::NotFound, "no window " + app_id});
    hub.send_request(client_request::WindowStates{app_id, std::move(states)});
    return Unit{};
}

Messages call_the_system(ChromeHub& hub, System& system, std::uint32_t id, protocol::SystemRequest request) {
    // On a locked desk, barred requests are refused: the refusal is reported, and only requests
    // that expect an answer get a Locked reply.
    if (hub.the_desk_is_locked() && host::reach(request) == host::Reach::Barred) {
        say_what_the_lock_refused(Refused::ShellRequest);
        if (!host::is_answered(request)) return {};
        Messages answer;
        answer.push_back(refusal(id, protocol::SystemErrorKind::Locked, "the desktop is locked"));
        return answer;
    }
    // Every outcome returns no messages here; outcomes other than Taken are only logged.
    switch (system.handle(id, std::move(request))) {
        case SystemOutcome::Taken:
            break;
        case SystemOutcome::Ended:
            log::debug(target, "a system call drove an id that has ended", {log::Field::plain("id", id)});
            break;
        case SystemOutcome::DoesNotFit:
            log::warn(target, "a system call drove an id with a request that does not fit it",
                      {log::Field::plain("id", id)});
            break;
    }
    return {};
}

Messages answer_on_the_connection(ChromeHub& hub, Question question) {
    if (const auto* theme = std::get_if<protocol::Theme>(&question)) {
        // A theme is chosen even on a locked desk: the lock screen follows it.
        hub.take_up_the_theme(*theme);
        return {};
    }
    // Any question that is not a theme is a file search.
    auto& search = std::get<FileQuery>(question);
    // File searches are refused on a locked desk, with nothing sent back.
    if (hub.the_desk_is_locked()) {
        say_what_the_lock_refused(Refused::ShellRequest);
        return {};
    }
    // The index is copied out of file_index as a shared pointer and searched after with returns.
    // With no index yet, there is no answer.
    const auto offered = hub.file_index.with([](const std::shared_ptr<const Offered>& index) { return index; });
    if (offered == nullptr) return {};
    // At most found_files_limit paths are returned. The matched count can be larger and is capped
    // at UINT32_MAX when sent, together with whether the index is being rebuilt.
    velmora::host::FoundPaths found = offered->search.find(search.query, found_files_limit);
    Messages answer;
    answer.emplace_back(protocol::HostMessage::FoundFiles{std::move(search.query), std::move(found.paths),
                                                          static_cast<std::uint32_t>(std::min<std::size_t>(found.matched, UINT32_MAX)),
                                                          offered->in_rebuild});
    return answer;
}

}  // namespace velmora::compositor

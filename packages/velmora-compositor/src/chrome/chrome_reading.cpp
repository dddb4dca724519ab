// A chrome connection's reader: who the page is (shell, app page, or neither), and what each
// message it sends does to the model, the event loop, the system bridge and its own answers.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmora/compositor/chrome/chrome_connection.hpp"
#include "velmora/compositor/chrome/line_reader.hpp"
#include "velmora/compositor/lock/passphrase.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/portals/screenshot.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/services/service_callbacks.hpp"
#include "velmora/compositor/services/system_bridge.hpp"
#include "velmora/compositor/startup/peer_process.hpp"
#include "velmora/compositor/startup/spawning.hpp"
#include "velmora/host/ipc.hpp"
#include "velmora/log.hpp"
#include "velmora/text.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* chrome_reading_target = "velmora_compositor::chrome_connection";

using M = protocol::ChromeMessage;
using R = protocol::SystemRequest;
namespace cr = client_request;

// The longest line whose request the loop carries out.
constexpr std::size_t longest_loop_request = std::size_t{64} << 10;

// App pages may use the kinds before this one: files, directories, watches, processes, D-Bus.
constexpr std::size_t first_shell_only_call = 12;
static_assert(std::is_same_v<std::variant_alternative_t<first_shell_only_call, protocol::system_request::Alternatives>,
                             R::Screenshot>);

struct Connection {
    ChromeHub& hub;
    const SharedWriter& writer;
    PageCounts& counts;
    std::optional<std::int32_t> owner_pid;
    bool protocol_agreed = false;
    bool app_page = false;
    bool listed = false;  // stands in the hub's chromes
    // Listed just now: broadcasts wait until the greeting is written.
    bool greeting = false;
    std::unique_ptr<System> system;
    // The length of the line being handled.
    std::size_t line_length = 0;
    // Asked of the loop once this message's answer is written: what the loop then tells the
    // page follows its greeting.
    std::optional<ClientRequest> after_the_answer;
};

SystemHooks hooks_for(const std::shared_ptr<ChromeHub>& hub, const SharedWriter& writer) {
    return SystemHooks{
        .writer = writer,
        .home = read_the_environment("HOME").value_or("/"),
        .environment = desktop_environment(hub->wayland_display, read_the_environment("LD_LIBRARY_PATH")),
        .starting_nice = hub->starting_nice,
        .shell_commands = hub->shell_commands,
        .idle_warnings = hub->idle_warnings,
        .unlock_refusals = hub->unlock_refusals,
        .window_requests = hub->window_requests,
        .screenshot = hub->portals->backends().shots
                          ? portals::screenshot::for_the_shell(hub->portals->backends().shots, hub->portals->backends().queue)
                          : nullptr,
        .window_states = [hub](const std::string& app_id, std::vector<protocol::WindowState> states) {
            return set_window_states_hook(*hub, app_id, std::move(states));
        }};
}

// The parse error without what the page wrote: a line may carry a passphrase, and the reader
// quotes strings, numbers and unknown names it met. What the record expected stays.
std::string without_page_text(const std::string& message) {
    for (std::string_view kind : {"invalid type", "invalid value", "unknown variant", "unknown field", "duplicate field"}) {
        if (!message.starts_with(kind)) continue;
        const std::size_t expected = message.rfind(", expected ");
        return std::string(kind) + (expected == std::string::npos ? "" : message.substr(expected));
    }
    return message;
}

// The error as the log tells it: what the page wrote left out, its place only when it has one.
std::string told(const json::Error& error) {
    json::Error without = error;
    without.message = without_page_text(error.message);
    return without.to_string();
}

void warn_unparseable(const json::Error& error, std::size_t length) {
    log::warn(chrome_reading_target, "unparseable chrome message",
              {log::Field::plain("err", told(error)), log::Field::plain("length", length)});
}


void leave_the_list(Connection& c) {
    c.hub.chromes.with([&c](std::vector<Chrome>& list) {
        std::erase_if(list, [&c](const Chrome& chrome) { return chrome.writer == c.writer; });
    });
}

Messages one(protocol::HostMessage message) {
    Messages out;
    out.push_back(std::move(message));
    return out;
}

Messages hello(Connection& c, M::Hello message) {
    Messages responses =
        c.hub.host.with([&](Model& model) { return host::apply_chrome_message(model, c.protocol_agreed, message); });
    if (c.protocol_agreed) {
        c.counts.agreed.fetch_add(1);
        if (!c.listed) {
            // The welcome is the page's first line: what is broadcast meanwhile follows it.
            c.writer->hold_back_broadcasts();
            c.greeting = true;
            c.hub.chromes.with([&c](std::vector<Chrome>& list) { list.push_back(Chrome{c.writer, false}); });
            log::debug(chrome_reading_target, "chrome agreed the protocol; it now gets the desktop");
        }
        c.hub.chrome_syncs_frames(c.writer.get(), false);
        c.after_the_answer = cr::ChromeAgreed{c.owner_pid};
        c.listed = true;
    } else if (c.listed) {
        leave_the_list(c);
        log::debug(chrome_reading_target, "chrome took its protocol agreement back; it no longer gets the desktop");
        c.listed = false;
    }
    return responses;
}

Messages app_hello(Connection& c, const M::AppHello& message) {
    if (c.protocol_agreed) {
        log::warn(chrome_reading_target, "a chrome that said hello then said app_hello; ignored");
        return {};
    }
    c.app_page = message.protocol_version == host::protocol_version;
    log::debug(chrome_reading_target, "an app connected", {log::Field::plain("app", c.app_page)});
    return one(protocol::HostMessage::Welcome{host::protocol_version});
}

Messages focus_app(Connection& c, M::FocusApp message) {
    const std::string asked = message.app_id;
    auto [responses, holder] = c.hub.host.with([&](Model& model) {
        auto responses = host::apply_chrome_message(model, c.protocol_agreed, std::move(message));
        return std::pair(std::move(responses), model.focus_holder());
    });
    if (holder != asked) {
        log::debug(chrome_reading_target, "keyboard focus -> a window this compositor does not know; the keyboard stays where it was",
                   {log::Field::text("app_id", asked)});
    }
    c.hub.send_request(cr::KeyboardFocus{std::move(holder)});
    return responses;
}

// What a message that only asks something of the loop asks of it.
struct Asked {
    ChromeHub& hub;
    const ChromeWriter& writer;
};

ClientRequest request_of(M::SetDevicePixelRatio& m, const Asked& a) {
    return cr::DevicePixelRatio{m.ratio, m.scale(a.hub.max_scale.load())};
}
ClientRequest request_of(M::SetDesktopSize& m, const Asked&) {
    const auto [width, height] = m.whole_size();
    return cr::DesktopSize{width, height};
}
ClientRequest request_of(M::SetAppBounds& m, const Asked&) {
    return cr::AppBounds{std::move(m.app_id), m.position[0], m.position[1], m.position[0] + m.size[0],
                         m.position[1] + m.size[1]};
}
ClientRequest request_of(M::CloseApp& m, const Asked&) { return cr::CloseApp{std::move(m.app_id)}; }
ClientRequest request_of(M::Spawn& m, const Asked&) { return cr::Spawn{std::move(m.command)}; }
ClientRequest request_of(M::PointerMotion& m, const Asked&) {
    return cr::PointerMotion{std::move(m.app_id), m.x, m.y, m.moved};
}
ClientRequest request_of(M::PointerLeave&, const Asked&) { return cr::PointerLeave{}; }
ClientRequest request_of(M::PointerButton& m, const Asked&) { return cr::PointerButton{m.button, m.pressed}; }
ClientRequest request_of(M::PointerAxis& m, const Asked&) { return cr::PointerAxis{m.dx, m.dy, m.v120_x, m.v120_y}; }
ClientRequest request_of(M::Key& m, const Asked&) { return cr::Key{m.keycode, m.pressed}; }
ClientRequest request_of(M::CopyClipboardEntry& m, const Asked&) { return cr::CopyClipboardEntry{m.entry}; }
ClientRequest request_of(M::ThemeCaptured& m, const Asked& a) { return cr::ThemeCaptured{m.theme, a.writer.identity()}; }
ClientRequest request_of(M::Unlock& m, const Asked&) {
    cr::Unlock unlock{lock::Passphrase(m.passphrase)};
    lock::wipe(m.passphrase);
    return unlock;
}
ClientRequest request_of(M::Lock&, const Asked&) { return cr::Lock{}; }
ClientRequest request_of(M::Activity&, const Asked&) { return cr::Activity{}; }
ClientRequest request_of(M::ActivateTrayItem& m, const Asked&) {
    return cr::ActivateTrayItem{std::move(m.id), m.action};
}
ClientRequest request_of(M::DismissNotifications& m, const Asked&) {
    return cr::DismissNotifications{std::move(m.ids)};
}
ClientRequest request_of(M::InvokeNotificationAction& m, const Asked&) {
    return cr::InvokeNotificationAction{m.id, std::move(m.action)};
}
ClientRequest request_of(M::ReplyToNotification& m, const Asked&) {
    return cr::ReplyToNotification{m.id, std::move(m.text)};
}
ClientRequest request_of(M::AnswerPortalRequest& m, const Asked&) {
    return cr::AnswerPortalRequest{m.id, std::move(m.answer)};
}

// The messages that only ask something of the loop.
template <class T>
concept OnlyAsks = requires(T& message, const Asked& asked) {
    { request_of(message, asked) } -> std::same_as<ClientRequest>;
};

// Every other message of a connection that is not an app page.
struct Handling {
    Connection& c;

    template <OnlyAsks T>
    Messages operator()(T& m) {
        ClientRequest request = request_of(m, Asked{c.hub, *c.writer});
        // The loop carries out every page's requests and every client's: one page's long line
        // may take only a small share of its time. An answer is only handed on, to be checked
        // off the loop.
        if constexpr (!std::is_same_v<T, M::AnswerPortalRequest>) {
            if (c.line_length > longest_loop_request) {
                log::warn(chrome_reading_target, "a page's request is too long for the desktop to carry out; dropped",
                          {log::Field::plain("request", request_name(request)),
                           log::Field::plain("length", c.line_length), log::Field::plain("limit", longest_loop_request)});
                return {};
            }
        }
        c.hub.send_request(std::move(request));
        return {};
    }
    Messages operator()(M::Hello& m) { return hello(c, m); }
    Messages operator()(M::AppHello& m) { return app_hello(c, m); }
    Messages operator()(M::FocusApp& m) { return focus_app(c, std::move(m)); }
    Messages operator()(M::FocusChrome& m) {
        c.hub.send_request(cr::KeyboardFocus{std::nullopt});
        return c.hub.host.with([&](Model& model) { return host::apply_chrome_message(model, c.protocol_agreed, m); });
    }
    Messages operator()(M::SetTheme& m) { return answer_on_the_connection(c.hub, m.theme); }
    Messages operator()(M::SearchFiles& m) { return answer_on_the_connection(c.hub, FileQuery{std::move(m.query)}); }
    Messages operator()(M::SyncFrames&) {
        c.hub.chrome_syncs_frames(c.writer.get(), true);
        return {};
    }
    Messages operator()(M::SystemRequest& m) { return call_the_system(c.hub, *c.system, m.id, std::move(m.request)); }
};

// An app page may use files, processes and D-Bus, and nothing else.
Messages as_an_app(Connection& c, Result<M, json::Error> parsed, std::size_t length) {
    if (!parsed) {
        warn_unparseable(parsed.error(), length);
        return {};
    }
    auto* call = std::get_if<M::SystemRequest>(&parsed.value());
    if (call == nullptr) {
        log::warn(chrome_reading_target, "an app sent a message only a shell may send; dropped");
        return {};
    }
    if (call->request.index() >= first_shell_only_call) {
        return one(protocol::HostMessage::SystemReply{
            call->id, protocol::SystemReply::Failed{protocol::SystemError{
                          protocol::SystemErrorKind::PermissionDenied, "an app may use files, processes and D-Bus only"}}});
    }
    return call_the_system(c.hub, *c.system, call->id, std::move(call->request));
}

void trace(std::string_view line, const Result<M, json::Error>& parsed) {
    if (!log::enabled(log::Level::Trace, chrome_reading_target)) return;
    // A line that did not parse is never printed: it may hold a passphrase all the same.
    if (!parsed) {
        log::trace(chrome_reading_target, "chrome -> host chrome_msg=a line that did not parse, which is not printed",
                   {log::Field::plain("err", told(parsed.error()))});
        return;
    }
    if (std::holds_alternative<M::Unlock>(parsed.value())) {
        log::trace(chrome_reading_target, "chrome -> host chrome_msg=an unlock, whose passphrase is not printed");
    } else {
        log::trace(chrome_reading_target, "chrome -> host", {log::Field::text("chrome_msg", line)});
    }
}

void check_the_focus(ChromeHub& hub) {
    hub.tell(hub.host.with([](Model& model) { return model.focus_change(); }));
}

// One line, read, carried out and answered; false once the connection must end.
bool handle_the_line(Connection& c, LineReader& lines, std::string_view line) {
    const std::string_view text = text::trimmed(line);
    c.line_length = text.size();
    auto parsed = host::parse_chrome(text);
    trace(text, parsed);
    // A passphrase is wiped from the reader once handled; so is a line that did not parse.
    const bool secret = !parsed || std::holds_alternative<M::Unlock>(parsed.value());
    Messages responses;
    if (c.app_page) {
        responses = as_an_app(c, std::move(parsed), text.size());
    } else {
        if (!parsed) {
            warn_unparseable(parsed.error(), text.size());
        } else {
            responses = std::visit(Handling{c}, static_cast<protocol::chrome_message::Alternatives&>(parsed.value()));
        }
        check_the_focus(c.hub);
    }
    if (secret) lines.wipe_what_was_read();
    const bool written = write_responses(c.hub, *c.writer, responses);
    if (std::exchange(c.greeting, false)) c.writer->let_broadcasts_follow();
    // The reader waits for its own page alone.
    if (!written || !c.writer->drain()) return false;
    if (c.after_the_answer) c.hub.send_request(*std::exchange(c.after_the_answer, std::nullopt));
    return true;
}

}  // namespace

void read_chrome_messages(std::shared_ptr<ChromeHub> hub, OwnedFd socket, SharedWriter writer,
                          std::shared_ptr<PageCounts> counts) {
    Connection c{.hub = *hub, .writer = writer, .counts = *counts};
    if (auto owner = peer_owner(socket.get())) {
        c.owner_pid = owner->pid;
    } else {
        log::warn("velmora_compositor::peer_process", "a client's credentials would not read; its arrival names no process",
                  {log::Field::plain("err", owner.error().text())});
    }
    c.system = open_the_system(hooks_for(hub, writer));

    LineReader lines(socket.get());
    for (;;) {
        auto line = lines.next();
        if (!line) {
            if (line.error() == LineReader::Ended::TooLong) {
                log::warn(chrome_reading_target, "a chrome line ran past its limit; the connection ends",
                          {log::Field::plain("limit", longest_line)});
            }
            break;
        }
        const bool goes_on = handle_the_line(c, lines, line.value());
        // What a long line took is given back rather than kept for the page's next line.
        lines.let_go_of_a_long_line();
        if (!goes_on) break;
    }
    // Ends what the bridge started for this page before the connection closes.
    c.system.reset();
}

}  // namespace velmora::compositor

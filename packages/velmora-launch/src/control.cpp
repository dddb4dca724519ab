/*
 * Turns one line of JSON from a control client into one line of JSON answer. answer trims and
 * parses the line, then visits the request variant with CarryOut, whose overload for each request
 * kind either sends a command over the command socket through the command_socket helpers, or calls
 * compositor_socket over the chrome socket. Every failure becomes a Refused response carrying the
 * error's message. ServedShell keeps the shell now served under a mutex, so load_once and served
 * never see a half-made change. load_the_shell retries load_once while the other side is still
 * starting, and answer_a_command builds fresh Handlers from the AnsweringContext for each line.
 */
#include "velmora/launch/control.hpp"

#include <chrono>
#include <concepts>
#include <thread>

#include "velmora/launch/compositor_socket.hpp"
#include "velmora/text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch::control {

namespace {

namespace cs = command_socket;
using command::Reply;

// The reader's description of a request it refused quotes what it met (an unknown kind, a
// string): room for the list of kinds it expected, no more.
constexpr std::size_t longest_reason = 1024;

// A file screenshot gets 10 seconds. Sending a shell command gets 2 seconds.
constexpr auto send_shell_timeout = std::chrono::seconds(2);
constexpr auto screenshot_file_timeout = std::chrono::seconds(10);

// Wraps a reason into the Refused response that every failure in this file turns into.
Response refused(std::string why) { return responses::Refused{std::move(why)}; }

// Turns a Result into a Response: an error becomes a refusal quoting its message, and a value is
// handed to make to build the answer.
template <class T, std::invocable<T> Make>
Response or_refused(Result<T, cs::CommandError> result, Make&& make) {
    if (!result) return refused(result.error().message());
    return make(std::move(result).value());
}

// For commands that give back nothing: success answers with the fixed response `done`. A Response
// is not invocable, so calls passing one land here rather than in the template.
Response or_refused(Result<Unit, cs::CommandError> result, Response done) {
    if (!result) return refused(result.error().message());
    return done;
}

// Carries out one request; every failure is a refusal that says why.
struct CarryOut {
    const Handlers& h;

    // Sends command `c` and succeeds only if the reply is of the kind in `expected`, with
    // relay_timeout unless a caller asks for longer.
    Result<Unit, cs::CommandError> engine(const command::Command& c, const Reply& expected,
                                          cs::Timeout timeout = cs::relay_timeout) const {
        return cs::carry_out(h.command_socket, c, expected, timeout);
    }

    // Answers from the module captured in the Handlers when this line arrived, without asking the
    // command socket.
    Response operator()(const requests::WhichShell&) const { return responses::Shell{h.served_module}; }
    Response operator()(const requests::LoadShell& r) const {
        Shell shell{r.root.native(), r.module.native()};
        // load_once sets the served shell only on success, so the file named here is also what
        // served().file() gives to later lines.
        return or_refused(h.shell.load_once(shell), responses::Shell{shell.file()});
    }
    Response operator()(const requests::OpenUrl& r) const {
        // OpenUrl and OpenApp differ only in the flag passed to OpenUrl::of.
        return or_refused(engine(command::OpenUrl::of(r.url, false), Reply::Opened{}), responses::Opened{});
    }
    Response operator()(const requests::OpenApp& r) const {
        return or_refused(engine(command::OpenUrl::of(r.url, true), Reply::Opened{}), responses::Opened{});
    }
    Response operator()(const requests::RunApp& r) const {
        command::RunApp c;
        c.root = r.root;
        c.module = r.module;
        return or_refused(engine(c, Reply::Opened{}), responses::Opened{});
    }
    Response operator()(const requests::Screenshot& r) const {
        // Left empty unless a file is named.
        line_socket::Timeout timeout;
        if (r.file) timeout = screenshot_file_timeout;  // without a file the user takes their time
        auto shot = compositor_socket::screenshot(h.chrome_socket, r.file, timeout);
        if (!shot) return refused(shot.error().message());
        // A Saved outcome answers with the saved path, and Copied answers with Copied. Any other
        // outcome answers with Canceled.
        if (const auto* saved = std::get_if<compositor_socket::Saved>(&*shot)) return responses::Captured{saved->path};
        if (std::holds_alternative<compositor_socket::Copied>(*shot)) return responses::Copied{};
        return responses::Canceled{};
    }
    Response operator()(const requests::SendShell& r) const {
        auto sent = compositor_socket::send_shell(h.chrome_socket, r.command, send_shell_timeout);
        if (!sent) return refused(sent.error().message());
        return responses::Sent{};
    }
    Response operator()(const requests::SettingsFiles&) const {
        // The other settings paths are copied unchanged. For example, a served module
        // /a/shell/main.js gives options /a/shell/options.json.
        SettingsFiles files = h.settings;
        // Beside the shell served now, which load_shell may have changed since start-up.
        files.options = std::filesystem::path(h.served_module).replace_filename("options.json");
        return responses::SettingsFiles{std::move(files)};
    }
    Response operator()(const requests::SitePermissions&) const {
        // Queries that return data go through their own command_socket helper and hand the value
        // to a lambda. Commands that only change state go through engine with the reply kind they
        // expect.
        return or_refused(cs::site_permissions(h.command_socket, cs::relay_timeout),
                          [](auto s) { return responses::SitePermissions{std::move(s)}; });
    }
    Response operator()(const requests::SetSitePermission& r) const {
        return or_refused(engine(command::SetSitePermission::of(r.site), Reply::Set{}), responses::Stored{});
    }
    Response operator()(const requests::LoadUnpacked& r) const {
        return or_refused(cs::load_unpacked(h.command_socket, r.directory, cs::relay_timeout),
                          [](auto id) { return responses::LoadedUnpacked{std::move(id)}; });
    }
    Response operator()(const requests::UninstallExtension& r) const {
        command::UninstallExtension c;
        c.id = r.id;
        return or_refused(engine(c, Reply::Uninstalled{}), responses::Uninstalled{});
    }
    Response operator()(const requests::ConfigExtensions&) const {
        return or_refused(cs::config_extensions(h.command_socket, cs::relay_timeout),
                          [](auto ids) { return responses::ConfigExtensions{std::move(ids)}; });
    }
    Response operator()(const requests::MediaDevices&) const {
        return or_refused(cs::media_devices(h.command_socket, cs::relay_timeout),
                          [](auto d) { return responses::MediaDevices{std::move(d)}; });
    }
    Response operator()(const requests::SetMediaDevice& r) const {
        command::SetMediaDevice c;
        c.kind = r.kind;
        c.id = r.id;
        return or_refused(engine(c, Reply::Set{}), responses::Stored{});
    }
    Response operator()(const requests::Extensions&) const {
        return or_refused(cs::extensions(h.command_socket, cs::relay_timeout),
                          [](auto e) { return responses::Extensions{std::move(e)}; });
    }
    Response operator()(const requests::SetExtensionEnabled& r) const {
        command::SetExtensionEnabled c;
        c.id = r.id;
        c.enabled = r.enabled;
        return or_refused(engine(c, Reply::Set{}), responses::Stored{});
    }
    Response operator()(const requests::History& r) const {
        return or_refused(cs::history(h.command_socket, r.query, cs::relay_timeout),
                          [](auto items) { return responses::History{std::move(items)}; });
    }
    Response operator()(const requests::Visits& r) const {
        return or_refused(cs::visits(h.command_socket, r.url, cs::relay_timeout),
                          [](auto times) { return responses::Visits{std::move(times)}; });
    }
    Response operator()(const requests::DeleteHistory& r) const {
        command::DeleteHistory c;
        c.visits = r.visits;
        return or_refused(engine(c, Reply::Deleted{}), responses::Deleted{});
    }
    Response operator()(const requests::ClearBrowsingData& r) const {
        // Clearing browsing data, listing site data and clearing one site's data all get
        // long_relay_timeout instead of relay_timeout.
        return or_refused(cs::clear_browsing_data(h.command_socket, r.data, cs::long_relay_timeout),
                          responses::Cleared{});
    }
    Response operator()(const requests::SiteData&) const {
        return or_refused(cs::site_data(h.command_socket, cs::long_relay_timeout),
                          [](auto sites) { return responses::SiteData{std::move(sites)}; });
    }
    Response operator()(const requests::ClearSiteData& r) const {
        command::ClearSiteData c;
        c.host = r.host;
        return or_refused(engine(c, Reply::Cleared{}, cs::long_relay_timeout), responses::Cleared{});
    }
    Response operator()(const requests::DisableWhileTyping& r) const {
        // On and Off fix the value. Toggle asks first with no value, which gives back the current
        // setting, and then sets its inverse. The second call's reply is the setting the answer
        // reports.
        std::optional<bool> to;
        if (r.to == Switch::On) to = true;
        if (r.to == Switch::Off) to = false;
        if (r.to == Switch::Toggle) {
            auto now = cs::disable_while_typing(h.command_socket, std::nullopt, cs::relay_timeout);
            // A failed read refuses before anything is changed.
            if (!now) return refused(now.error().message());
            to = !*now;
        }
        return or_refused(cs::disable_while_typing(h.command_socket, to, cs::relay_timeout),
                          [](bool enabled) { return responses::DisableWhileTyping{enabled}; });
    }
};

}  // namespace

// Returns a copy taken under the lock, so the caller never holds a reference into shell_.
Shell ServedShell::served() {
    std::lock_guard hold(lock_);
    return shell_;
}

// The lock is held for the whole relay, so two loads cannot interleave and served() waits for the
// outcome. shell_ changes only when the command was answered with Loaded.
Result<Unit, command_socket::CommandError> ServedShell::load_once(const Shell& shell) {
    std::lock_guard hold(lock_);
    command::LoadShell c;
    c.root = shell.root;
    c.module = shell.module;
    auto done = command_socket::carry_out(command_socket_, c, Reply::Loaded{}, command_socket::relay_timeout);
    if (done) shell_ = shell;
    return done;
}

// Retries every 100 ms while the error says the other side is not answering yet or has no shell
// window. Any other error, or stop() returning true, ends the loop with that last failure. Only
// stop bounds the retries.
Result<Unit, command_socket::CommandError> load_the_shell(ShellServing& serving, const Shell& shell,
                                                          const std::function<bool()>& stop) {
    using Kind = command_socket::CommandError::Kind;
    for (;;) {
        auto loaded = serving.load_once(shell);
        if (loaded) return loaded;
        const Kind kind = loaded.error().kind;
        const bool starting = kind == Kind::NotAnswering || kind == Kind::NoShellWindow;
        if (!starting || stop()) return loaded;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Always returns exactly one line ending in a newline, because every path ends in to_line.
std::string answer(std::string_view line, const Handlers& handlers) {
    std::string_view trimmed = text::trimmed(line);
    auto request = parse_request(trimmed);
    if (!request) {
        // Quotes the trimmed line and cuts the reader's reason to longest_reason bytes.
        return to_line(refused("'" + line_socket::quoted(trimmed) +
                               "' is not a request this desktop knows: " +
                               utf8::cut(request.error().to_string(), longest_reason)));
    }
    // The cast lets std::visit see the variant that Request is built on.
    Response response = std::visit(CarryOut{handlers}, static_cast<const Request::variant&>(*request));
    // A path JSON cannot carry would reach the client as another path.
    if (!paths_are_text(response))
        response = refused("the answer names a path that is not UTF-8 text, which this socket cannot carry: " +
                           line_socket::quoted(debug_text(response)));
    return to_line(response);
}

// Handlers are rebuilt for every line, so a load_shell answered on one connection shows in
// WhichShell and SettingsFiles on later lines.
std::string answer_a_command(const AnsweringContext& context, std::string_view line) {
    Handlers handlers{context.shell->served().file(), *context.settings, *context.shell,
                      context.command_socket, context.chrome_socket};
    return answer(line, handlers);
}

}  // namespace velmora::launch::control

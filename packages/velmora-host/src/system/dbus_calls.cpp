// D-Bus calls and signal matches for pages: calls share one connection per bus, each match has
// a connection of its own whose signals it relays until it is stopped or the bus goes.
#include "bridge.hpp"
#include "velmora/host/system/dbus_json.hpp"
#include "velmora/text.hpp"
#include "velmora/thread.hpp"

namespace velmora::host {

namespace {

using Answer = Result<protocol::SystemReply, protocol::SystemError>;

// The library's own failures (no bus, a lost connection) are no answer of a peer.
bool is_the_libraries(const dbus::Error& error) {
    return error.name == dbus::error_name::disconnected || error.name.starts_with("System.Error.");
}

protocol::SystemError of_the_library(const dbus::Error& error) { return other(error.text()); }

protocol::SystemError of_a_call(const dbus::Error& error) {
    if (is_the_libraries(error)) return of_the_library(error);
    return protocol::SystemError{protocol::SystemErrorKind::Dbus, error.text()};
}

protocol::SystemError not_a_body(const dbus_json::NotABody& refusal) {
    return invalid_input("a D-Bus body that does not fit its signature: " + refusal.message);
}

std::optional<protocol::SystemError> misnamed(const protocol::SystemRequest::DbusCall& call) {
    if (!dbus::is_valid_bus_name(call.destination)) return invalid_input(text::quoted(call.destination) + " is not a bus name");
    if (!dbus::is_valid_object_path(call.path)) return invalid_input(text::quoted(call.path) + " is not an object path");
    if (!dbus::is_valid_interface_name(call.interface)) {
        return invalid_input(text::quoted(call.interface) + " is not an interface name");
    }
    if (!dbus::is_valid_member_name(call.member)) return invalid_input(text::quoted(call.member) + " is not a member name");
    return std::nullopt;
}

// The bus's connection for calls, opened on first use and again once the bus dropped it.
Result<std::shared_ptr<dbus::Connection>, protocol::SystemError> connection_for(const SharedSystem& shared,
                                                                                protocol::Bus bus) {
    std::lock_guard hold(shared->buses_lock);
    auto& cached = shared->buses[bus];
    if (cached && cached->is_open()) return cached;
    auto opened = shared->hooks.connect(bus);
    if (!opened) {
        cached.reset();
        return fail(of_the_library(opened.error()));
    }
    cached = std::make_shared<dbus::Connection>(std::move(opened).value());
    return cached;
}

std::optional<protocol::SystemError> misnamed(const protocol::SystemRequest::DbusMatch& match) {
    if (match.sender && !dbus::is_valid_bus_name(*match.sender)) {
        return invalid_input(text::quoted(*match.sender) + " is not a bus name");
    }
    if (match.path && !dbus::is_valid_object_path(*match.path)) {
        return invalid_input(text::quoted(*match.path) + " is not an object path");
    }
    if (match.interface && !dbus::is_valid_interface_name(*match.interface)) {
        return invalid_input(text::quoted(*match.interface) + " is not an interface name");
    }
    if (match.member && !dbus::is_valid_member_name(*match.member)) {
        return invalid_input(text::quoted(*match.member) + " is not a member name");
    }
    return std::nullopt;
}

// Ends the match once its connection has, on a thread of its own: never on the connection's.
void ended(const std::weak_ptr<System::Shared>& weak, std::uint32_t id, std::uint64_t token,
           protocol::SystemError why) {
    const auto shared = weak.lock();
    if (!shared) return;
    // Taken under the lock, let go outside it.
    const std::optional<RunningEntry> entry = [&] {
        std::lock_guard hold(shared->running_lock);
        std::optional<RunningEntry> taken = shared->take_own(id, token);
        if (taken) shared->end(id, protocol::SystemEnd::Failed{std::move(why)});
        return taken;
    }();
}

}  // namespace

Answer dbus_call(const SharedSystem& shared, const protocol::SystemRequest::DbusCall& call) {
    auto body = dbus_json::read(call.signature, call.body);
    if (!body) return fail(not_a_body(body.error()));
    if (auto wrong = misnamed(call)) return fail(std::move(*wrong));
    auto connection = connection_for(shared, call.bus);
    if (!connection) return fail(std::move(connection).error());
    auto answer = (*connection)->call(
        dbus::MethodCall{call.destination, call.path, call.interface, call.member, std::move(body).value()},
        dbus::Timeout::never());
    if (!answer) return fail(of_a_call(answer.error()));
    auto text = dbus_json::body_of(answer->body);
    return protocol::SystemReply{protocol::SystemReply::Returned{std::move(text.signature), std::move(text.body)}};
}

MakeEntry match_entry(const SharedSystem& shared, std::uint32_t id, const protocol::SystemRequest::DbusMatch& match) {
    return [weak = std::weak_ptr(shared), connect = shared->hooks.connect, id,
            match](std::uint64_t token) -> Result<SetUp, protocol::SystemError> {
        // Values that are names and paths cannot close a quote and add keys of their own.
        if (auto wrong = misnamed(match)) return fail(std::move(*wrong));
        auto opened = connect(match.bus);
        if (!opened) return fail(of_the_library(opened.error()));
        auto connection = std::make_unique<dbus::Connection>(std::move(opened).value());
        auto subscribed = connection->subscribe(match.rule(), [weak, id, token](const dbus::Message& signal) {
            const auto shared = weak.lock();
            if (!shared) return;
            auto text = dbus_json::body_of(signal.body);
            std::lock_guard hold(shared->running_lock);
            const auto found = shared->running.find(id);
            if (found == shared->running.end() || found->second.token != token) return;
            shared->event(id, protocol::system_event::Signal{signal.sender, signal.path, signal.interface, signal.member,
                                                             std::move(text.signature), std::move(text.body)});
        });
        if (!subscribed) return fail(of_the_library(subscribed.error()));
        connection->when_closed([weak, id, token] {
            // Never on the connection's own thread, nor on one that holds the running lock.
            auto started = Thread::spawn_detached("match end", [weak, id, token] {
                ended(weak, id, token, other("the bus connection closed"));
            });
            static_cast<void>(started);
        });
        return SetUp{running::Match{std::move(connection), std::move(subscribed).value()}, {}};
    };
}

}  // namespace velmora::host

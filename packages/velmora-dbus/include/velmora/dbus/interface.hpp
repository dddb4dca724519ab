#pragma once
// What a served object offers on one interface: methods, properties and signals, and how a
// method call is answered, at once or later from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "velmora/dbus/error.hpp"
#include "velmora/dbus/message.hpp"
#include "velmora/dbus/variant.hpp"
#include "velmora/result.hpp"

namespace velmora::dbus {

namespace detail {
class Core;
class Loop;
}  // namespace detail

// One argument: its name (may be empty) and its complete type.
struct Arg {
    std::string name;
    std::string type;
};

// A method call being served. Handlers get it on the connection's thread and may answer at
// once or move it to any thread and answer there later. Each call is answered once; one
// dropped unanswered gets the error Failed, so that its caller is not left waiting.
class Invocation {
public:
    Invocation(Invocation&& other) noexcept;
    Invocation& operator=(Invocation&& other) noexcept;
    Invocation(const Invocation&) = delete;
    Invocation& operator=(const Invocation&) = delete;
    ~Invocation();

    const Message& message() const { return message_; }
    // The arguments, taken whole, for a handler that moves a large value out of them rather
    // than copying it; the message keeps no arguments after.
    Body take_body() { return std::exchange(message_.body, Body()); }

    template <class... Ts>
    Result<std::tuple<Ts...>, Error> read() const {
        return read_body<Ts...>(message_.body);
    }
    // As read, and lets go of the arguments: a call that waits after reading them holds only
    // what its answer needs.
    template <class... Ts>
    Result<std::tuple<Ts...>, Error> take() {
        auto read = read_body<Ts...>(message_.body);
        Body().swap(message_.body);
        return read;
    }

    // The process of the caller as the bus knows it (GetConnectionUnixProcessID). `then` gets
    // the invocation back on the connection's thread, with the process id or none (a
    // peer-to-peer connection, a caller that has left).
    static void with_sender_pid(Invocation invocation,
                                std::function<void(Invocation, std::optional<uint32_t>)> then);

    // The body must match the method's out arguments; a reply that does not is sent as the
    // error Failed instead and logged.
    void reply(Body body);
    void reply_error(Error error);

private:
    friend class detail::Loop;
    Invocation(std::shared_ptr<detail::Core> core, uint64_t id, Message message);
    // Hands the answer to the connection's thread; the Invocation is answered from then on.
    void answer(std::function<void(detail::Loop&)> task);

    std::shared_ptr<detail::Core> core_;
    uint64_t id_ = 0;
    Message message_;
};

struct Method {
    std::string name;
    std::vector<Arg> in;
    std::vector<Arg> out;
    // Runs on the connection's thread, only for calls whose body matches `in`.
    std::function<void(Invocation)> handler;
};

// A property; its name may be any text (hyphens included). Read-only without `set`.
struct Property {
    std::string name;
    std::string type;
    // Run on the connection's thread; must return a value of `type`.
    std::function<Variant()> get;
    // Given only values of `type`.
    std::function<Result<Unit, Error>(const Variant&)> set;
};

struct SignalDecl {
    std::string name;
    std::vector<Arg> args;
};

struct Interface {
    std::string name;
    std::vector<Method> methods;
    std::vector<Property> properties;
    std::vector<SignalDecl> signals;
    // The <interface> element that Introspect shows, written by hand (comments, annotations,
    // members left out); when empty it is written from the members above.
    std::string introspection;
};

}  // namespace velmora::dbus

// One EIS client's life on the event loop, from its handshake to its disconnection.
#include "velmora/compositor/eis/clients.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/log.hpp"
#include "velmora/protocol/numbers.hpp"

namespace velmora::compositor::eis::clients {

namespace {

constexpr const char* target = "velmora_compositor::eis";

using velmora::eis::Interface;
using velmora::eis::Message;
namespace rq = velmora::eis::request;

// The seat's capabilities for what the client may have, each once.
std::vector<Interface> seat_capabilities(const DeviceSet& allowed) {
    std::vector<Interface> out;
    const auto add = [&out](Interface interface) {
        if (std::find(out.begin(), out.end(), interface) == out.end()) out.push_back(interface);
    };
    if (allowed.pointer) {
        add(Interface::Pointer);
        add(Interface::Scroll);
        add(Interface::Button);
    }
    if (allowed.absolute_pointer) {
        add(Interface::PointerAbsolute);
        add(Interface::Scroll);
        add(Interface::Button);
    }
    if (allowed.keyboard) add(Interface::Keyboard);
    if (allowed.touchscreen) add(Interface::Touchscreen);
    return out;
}

struct KindSpec {
    devices::Kind kind;
    const char* name;
    Interface bound_by;
    std::vector<Interface> interfaces;
    bool regions;
};

const std::array<KindSpec, 4>& kinds() {
    static const std::array<KindSpec, 4> all{{
        {devices::Kind::Keyboard, "keyboard", Interface::Keyboard, {Interface::Keyboard}, false},
        {devices::Kind::Pointer, "pointer", Interface::Pointer, {Interface::Pointer, Interface::Scroll, Interface::Button}, false},
        {devices::Kind::AbsolutePointer, "absolute pointer", Interface::PointerAbsolute,
         {Interface::PointerAbsolute, Interface::Scroll, Interface::Button}, true},
        {devices::Kind::Touchscreen, "touchscreen", Interface::Touchscreen, {Interface::Touchscreen}, true},
    }};
    return all;
}

bool allows(const DeviceSet& allowed, devices::Kind kind) {
    switch (kind) {
    case devices::Kind::Keyboard: return allowed.keyboard;
    case devices::Kind::Pointer: return allowed.pointer;
    case devices::Kind::AbsolutePointer: return allowed.absolute_pointer;
    case devices::Kind::Touchscreen: return allowed.touchscreen;
    }
    return false;
}

// One region per display, the box around all displays starting at (0, 0).
std::vector<velmora::eis::Region> regions_of(const desk::Desk& desk) {
    std::int32_t min_x = std::numeric_limits<std::int32_t>::max();
    std::int32_t min_y = std::numeric_limits<std::int32_t>::max();
    for (const desk::Display& display : desk.displays) {
        min_x = std::min(min_x, display.x);
        min_y = std::min(min_y, display.y);
    }
    std::vector<velmora::eis::Region> out;
    for (const desk::Display& display : desk.displays) {
        const std::int64_t x = std::int64_t{display.x} - min_x;
        const std::int64_t y = std::int64_t{display.y} - min_y;
        check(x >= 0 && y >= 0 && display.width >= 0 && display.height >= 0 && x <= UINT32_MAX && y <= UINT32_MAX,
              "a region's offset and size are not negative");
        out.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                       static_cast<std::uint32_t>(display.width), static_cast<std::uint32_t>(display.height),
                       static_cast<float>(display.scale)});
    }
    return out;
}

// The latest bind decides the devices: those no longer wanted go, the newly wanted come.
void bind(Served& client, std::uint64_t mask, const desk::Desk& desk) {
    const std::vector<Interface> bound = velmora::eis::Connection::capabilities(mask);
    const auto wanted = [&](devices::Kind kind) {
        const KindSpec& spec = kinds()[static_cast<std::size_t>(kind)];
        return allows(client.allowed, kind) && std::find(bound.begin(), bound.end(), spec.bound_by) != bound.end();
    };
    velmora::eis::Connection& connection = *client.connection;
    std::erase_if(client.devices, [&](const Device& device) {
        if (wanted(device.kind)) return false;
        connection.remove_device(device.id);
        return true;
    });
    for (const KindSpec& spec : kinds()) {
        if (!wanted(spec.kind) || client.first(spec.kind) != nullptr) continue;
        const std::vector<velmora::eis::Region> regions = spec.regions ? regions_of(desk) : std::vector<velmora::eis::Region>{};
        const std::uint64_t id =
            connection.add_device(client.seat, spec.name, velmora::eis::DeviceType::Virtual, spec.interfaces, regions);
        connection.resume(id);
        client.devices.push_back({spec.kind, id});
    }
}

// The event a sending client's request emulates; none for requests that emulate nothing.
std::optional<Emulated> emulated_by(const Message& request) {
    const bool press = [&] {
        if (request.is(Interface::Button, rq::button::button) || request.is(Interface::Keyboard, rq::keyboard::key))
            return request.u32(1) == 1;
        return false;
    }();
    switch (request.interface) {
    case Interface::Pointer:
        if (request.opcode == rq::pointer::motion_relative) return emulated::Motion{request.f32(0), request.f32(1)};
        break;
    case Interface::PointerAbsolute:
        if (request.opcode == rq::pointer_absolute::motion_absolute)
            return emulated::MotionAbsolute{request.f32(0), request.f32(1)};
        break;
    case Interface::Button:
        if (request.opcode == rq::button::button) return emulated::Button{request.u32(0), press};
        break;
    case Interface::Scroll:
        if (request.opcode == rq::scroll::scroll) return emulated::Axis{request.f32(0), request.f32(1)};
        if (request.opcode == rq::scroll::scroll_discrete) return emulated::AxisDiscrete{request.i32(0), request.i32(1)};
        break;
    case Interface::Keyboard:
        if (request.opcode == rq::keyboard::key) return emulated::Key{request.u32(0), press};
        break;
    case Interface::Touchscreen:
        switch (request.opcode) {
        case rq::touchscreen::down: return emulated::TouchDown{request.u32(0), request.f32(1), request.f32(2)};
        case rq::touchscreen::motion: return emulated::TouchMotion{request.u32(0), request.f32(1), request.f32(2)};
        case rq::touchscreen::up:
        case rq::touchscreen::cancel: return emulated::TouchUp{request.u32(0)};
        default: break;
        }
        break;
    default: break;
    }
    return std::nullopt;
}

void run(const Surroundings& around, translation::Requests requests) {
    for (ClientRequest& request : requests) around.run(std::move(request));
}

enum class Next { Keep, End, Refuse };

Next on_request(const Surroundings& around, Served& client, const Message& request, std::string& refusal) {
    if (request.is(Interface::Connection, rq::connection::disconnect)) return Next::End;
    // Held keys are kept until released: a code past the keymap would let a client hold
    // without limit keys that nothing can type.
    if (request.is(Interface::Keyboard, rq::keyboard::key) && around.has_key && !around.has_key(request.u32(0))) {
        refusal = "ei_keyboard.key: the keymap has no key " + std::to_string(request.u32(0));
        return Next::Refuse;
    }
    // Held buttons likewise: a code past the last input code is no button.
    if (request.is(Interface::Button, rq::button::button) && request.u32(0) > protocol::last_input_key_code) {
        refusal = "ei_button.button: no button " + std::to_string(request.u32(0));
        return Next::Refuse;
    }
    if (request.is(Interface::Seat, rq::seat::bind)) {
        if (request.object == client.seat) bind(client, request.u64(0), around.desk());
        return Next::Keep;
    }
    // A capturing client only receives.
    if (client.capture) return Next::Keep;
    if (const std::optional<Emulated> event = emulated_by(request)) {
        const desk::Desk desk = around.desk();
        run(around, client.input.translate(*event, desk));
    }
    return Next::Keep;
}

// The client's socket has something: its handshake, its requests, or its end. The table is
// held throughout, so the requests that run here never reach an input capture.
Handled on_readable(const Surroundings& around, ServedTable& served, std::uint64_t id) {
    auto table = served.take();
    const auto found = table->find(id);
    check(found != table->end(), "a revoked client's source is removed with it");
    Served& client = found->second;
    // Ended by us already (it stopped reading): only its record is left to go, unlogged.
    const bool over = client.connection->state() == velmora::eis::Connection::State::Disconnected;
    velmora::eis::Connection::Dispatched dispatched = client.connection->dispatch();
    Next next = Next::Keep;
    std::string refusal;
    for (const velmora::eis::Connection::Incoming& in : dispatched.incoming) {
        if (in.kind == velmora::eis::Connection::Incoming::Kind::Connected)
            client.seat = client.connection->add_seat("velmora", seat_capabilities(client.allowed));
        else
            next = on_request(around, client, in.request, refusal);
        if (next != Next::Keep) break;
    }
    if (next == Next::Refuse) {
        log::warn(target, "an EIS client broke the protocol, so it was disconnected",
                  {log::Field::plain("err", refusal)});
        client.connection->disconnect(velmora::eis::DisconnectReason::Protocol, refusal);
        next = Next::End;
    }
    if (next == Next::Keep && dispatched.error) {
        if (!over)
            log::warn(target,
                      client.connection->overflowed() ? "an EIS client stopped reading, so it was disconnected"
                                                      : "an EIS client broke the protocol, so it was disconnected",
                      {log::Field::plain("err", dispatched.error->text)});
        if (!client.connected()) {
            // Dropped during its handshake: its session's end removes the record, but the
            // socket closes now, so that the client sees its end and holds no descriptor here.
            client.source.reset();
            client.connection.reset();
            client.place.reset();
            return Unit{};
        }
        next = Next::End;
    }
    flush(client);
    if (next == Next::End) {
        run(around, client.input.let_go());
        if (client.connection->has_pending())
            log::warn(target, "an EIS client's socket stayed full, so only the close tells it of its end");
        table->erase(found);
    }
    return Unit{};
}

}  // namespace

void open(EventLoop& loop, std::shared_ptr<const Surroundings> around, ServedTable& served, ServedClients& table,
          order::Open open) {
    // The loop must never wait on a client's socket.
    const int flags = ::fcntl(open.socket.get(), F_GETFL);
    check(flags >= 0 && ::fcntl(open.socket.get(), F_SETFL, flags | O_NONBLOCK) == 0,
          "a socket already made non-blocking can be made non-blocking again");
    auto connection = std::make_unique<velmora::eis::Connection>(std::move(open.socket));
    // The handler reaches the table through the source the table owns, so never after it.
    auto source = loop.insert_fd(connection->fd(), [around = std::move(around), served = &served, id = open.id](Readiness) {
        return on_readable(*around, *served, id);
    });
    if (!source) {
        log::error(target, "could not serve an EIS client", {log::Field::plain("err", source.error().message())});
        return;
    }
    Served client;
    if (open.capture) client.capture = capture::Capture{.on_capture = std::move(open.capture)};
    client.source.emplace(std::move(source).value());
    client.connection = std::move(connection);
    client.allowed = open.devices;
    client.place = std::move(open.place);
    // The client waits for the server's first handshake event.
    flush(client);
    table.insert_or_assign(open.id, std::move(client));
}

void flush(Served& client) {
    if (!client.connection) return;
    velmora::eis::Connection& connection = *client.connection;
    if (connection.overflowed() && connection.state() != velmora::eis::Connection::State::Disconnected) {
        // Our own events piled up: the client hears why, once, and its socket reads as
        // ended, so that its handler removes it on the loop's next turn.
        log::warn(target, "an EIS client stopped reading, so it was disconnected");
        connection.disconnect(velmora::eis::DisconnectReason::Transport, "the client stopped reading");
        (void)connection.flush();
        ::shutdown(connection.fd(), SHUT_RD);
        return;
    }
    if (auto flushed = connection.flush(); !flushed)
        log::debug(target, "could not write to an EIS client", {log::Field::plain("err", flushed.error().text)});
}

void stop_capturing(Served& client) {
    if (!client.capture || !client.capture->active) return;
    client.capture->active = false;
    for (const Device& device : client.devices) client.connection->stop_emulating(device.id);
}

}  // namespace velmora::compositor::eis::clients

// The server's end of an EIS connection.
#include "velmora/eis/server.hpp"

#include <algorithm>

namespace velmora::eis {

// The handshake object is the only object until finish. Its first event goes out at once, before
// the client has sent anything, and it stays queued until the first flush.
Connection::Connection(OwnedFd socket) : endpoint_(std::move(socket), Side::Server) {
    endpoint_.add_object(handshake_object, {Interface::Handshake, 1, 0});
    send(std::move(Out(handshake_object, event::handshake::handshake_version).u32(spec(Interface::Handshake).version)));
}

// The result is 0 whenever the client did not announce the interface. Callers treat 0 as "not
// available" and send nothing for it.
uint32_t Connection::version(Interface interface) const {
    return std::min(client_version(interface), spec(interface).version);
}

Connection::Dispatched Connection::dispatch() {
    Dispatched out;
    if (state_ == State::Disconnected) {
        out.error = Error{Error::Kind::Closed, "the connection is over"};
        return out;
    }
    // Each request is handled as it is decoded, so one read can complete a handshake and deliver
    // the requests that follow it in the same call.
    std::optional<Error> error = endpoint_.read([&](Message& request) -> std::optional<Error> {
        // Requests read in the same batch after a disconnect are dropped without error.
        if (state_ == State::Disconnected) return std::nullopt;  // nothing after a disconnect
        if (request.unknown_object) {
            if (state_ != State::Connected)
                return Error::protocol("a request for object " + std::to_string(request.object) +
                                      " during the handshake");
            // The client may still use an object the server has just removed.
            send(std::move(Out(connection_, event::connection::invalid_object).u32(serial_).u64(request.object)));
            return std::nullopt;
        }
        if (request.interface == Interface::Handshake) return handshake(request, out.incoming);
        if (request.is(Interface::Connection, request::connection::sync)) {
            // A callback lives only for its answer.
            send(std::move(Out(request.u64(0), event::callback::done).u64(0)));
            return std::nullopt;
        }
        // A disconnect is still passed on to the caller below, so it can tidy up its side.
        if (request.is(Interface::Connection, request::connection::disconnect)) state_ = State::Disconnected;
        // Released objects are removed before the caller sees the request, so it never finds them
        // still alive.
        released(request);
        out.incoming.push_back({Incoming::Kind::Request, std::move(request)});
        return std::nullopt;
    });
    if (error && state_ != State::Disconnected) {
        // Only protocol errors and send-queue overflow earn a disconnected event, which carries
        // the matching reason. A closed socket or an I/O error just ends the connection, and
        // disconnect sends nothing while the handshake is still running.
        if (error->kind == Error::Kind::Protocol || endpoint_.overflowed()) {
            disconnect(endpoint_.overflowed() ? DisconnectReason::Transport : DisconnectReason::Protocol, error->text);
            // Best effort: the client is about to be dropped, and should learn why first.
            (void)endpoint_.flush();
        }
        state_ = State::Disconnected;
        out.error = std::move(error);
    }
    return out;
}

// handshake_version must come first and only once, and context_type only once. name may repeat,
// and the last one wins. finish requires a context type and an ei_connection version.
std::optional<Error> Connection::handshake(const Message& request, std::vector<Incoming>& incoming) {
    namespace hs = request::handshake;
    if (!version_told_ && request.opcode != hs::handshake_version)
        return Error::protocol("the handshake did not begin with handshake_version");
    switch (request.opcode) {
    case hs::handshake_version:
        if (version_told_) return Error::protocol("handshake_version came twice");
        // 0 and any version above the server's own are refused, because this server cannot speak
        // them.
        if (request.u32(0) == 0 || request.u32(0) > spec(Interface::Handshake).version)
            return Error::protocol("no handshake version " + std::to_string(request.u32(0)));
        version_told_ = true;
        return std::nullopt;
    case hs::context_type: {
        const uint32_t type = request.u32(0);
        if (context_type_) return Error::protocol("context_type came twice");
        if (type != static_cast<uint32_t>(ContextType::Receiver) && type != static_cast<uint32_t>(ContextType::Sender))
            return Error::protocol("no context type " + std::to_string(type));
        context_type_ = static_cast<ContextType>(type);
        return std::nullopt;
    }
    case hs::name:
        name_ = request.str(0);
        return std::nullopt;
    case hs::interface_version: {
        if (request.u32(1) == 0) return Error::protocol("interface " + request.str(0) + " at version 0");
        // Interfaces this server does not speak are no error: the client may know more.
        const std::optional<Interface> known = interface_named(request.str(0));
        // A repeated interface_version for the same name overwrites the earlier one. The
        // handshake's own version is fixed by handshake_version, so it is not recorded here.
        if (known && *known != Interface::Handshake) client_versions_[static_cast<size_t>(*known)] = request.u32(1);
        return std::nullopt;
    }
    case hs::finish: {
        if (!context_type_) return Error::protocol("the handshake finished without a context type");
        if (client_version(Interface::Connection) == 0)
            return Error::protocol("the handshake finished without an ei_connection version");
        // An interface_version answer goes back only for interfaces the client named, each with
        // the negotiated version.
        for (int i = 0; i < interface_count; ++i) {
            const auto interface = static_cast<Interface>(i);
            if (client_version(interface) == 0) continue;
            send(std::move(Out(handshake_object, event::handshake::interface_version)
                               .str(spec(interface).name)
                               .u32(version(interface))));
        }
        // The connection id comes from the server's range. Once the handshake object is removed, a
        // later handshake request counts as an unknown object and is answered with invalid_object.
        connection_ = endpoint_.allocate_id();
        endpoint_.add_object(connection_, {Interface::Connection, version(Interface::Connection), 0});
        send(std::move(Out(handshake_object, event::handshake::connection)
                           .u32(next_serial())
                           .u64(connection_)
                           .u32(version(Interface::Connection))));
        endpoint_.remove_object(handshake_object);
        state_ = State::Connected;
        incoming.push_back({Incoming::Kind::Connected, {}});
        return std::nullopt;
    }
    default:
        return Error::protocol("no handshake request " + std::to_string(request.opcode));
    }
}

void Connection::released(const Message& request) {
    // Every release is answered with the object's destroyed event; the object goes at once.
    if (request.interface == Interface::Pingpong) {
        endpoint_.remove_object(request.object);
        return;
    }
    // Opcode 0 is release in the seat, device and input request tables. A connection's opcode 0 is
    // sync, which dispatch handles earlier.
    const bool release = request.opcode == 0 && (request.interface == Interface::Seat ||
                                                 request.interface == Interface::Device ||
                                                 is_input_interface(request.interface));
    if (release) remove_with_children(request.object);
}

// Children go before their parent, depth first, so the client never holds an object whose parent
// is already gone. destroyed is opcode 0 in those event tables, and each destroyed event takes a
// new serial.
void Connection::remove_with_children(uint64_t object) {
    const Endpoint::Object* found = endpoint_.object(object);
    if (!found) return;
    for (uint64_t child : endpoint_.children(object)) remove_with_children(child);
    send(std::move(Out(object, 0 /* destroyed */).u32(next_serial())));
    endpoint_.remove_object(object);
}

void Connection::disconnect(DisconnectReason reason, std::string_view explanation) {
    // The last word goes even past a full queue.
    if (state_ == State::Connected)
        endpoint_.queue_last(std::move(Out(connection_, event::connection::disconnected)
                           .u32(serial_)
                           .u32(static_cast<uint32_t>(reason))
                           .str(explanation)));
    state_ = State::Disconnected;
}

Result<Unit, Error> Connection::flush() { return endpoint_.flush(); }

// This turns false after a disconnect, which makes every event helper below do nothing.
bool Connection::live(uint64_t object) const { return state_ == State::Connected && endpoint_.object(object); }

// This returns 0 when the connection is not up or the client lacks ei_seat. The seat advertises
// only the capabilities the client announced, and done ends its description.
uint64_t Connection::add_seat(std::string_view name, std::span<const Interface> interfaces) {
    if (state_ != State::Connected || version(Interface::Seat) == 0) return 0;
    const uint64_t seat = endpoint_.allocate_id();
    endpoint_.add_object(seat, {Interface::Seat, version(Interface::Seat), 0});
    send(std::move(Out(connection_, event::connection::seat).u64(seat).u32(version(Interface::Seat))));
    send(std::move(Out(seat, event::seat::name).str(name)));
    for (Interface interface : interfaces) {
        if (client_version(interface) == 0) continue;
        send(std::move(Out(seat, event::seat::capability).u64(capability_bit(interface)).str(spec(interface).name)));
    }
    send(Out(seat, event::seat::done));
    return seat;
}

// This is the inverse of capability_bit over input interfaces. Bits that match none of them are
// ignored.
std::vector<Interface> Connection::capabilities(uint64_t mask) {
    std::vector<Interface> out;
    for (int i = 0; i < interface_count; ++i) {
        const auto interface = static_cast<Interface>(i);
        if (is_input_interface(interface) && (mask & capability_bit(interface))) out.push_back(interface);
    }
    return out;
}

// This returns 0 when the seat is not live. Each input interface the client supports becomes its
// own object with the device as parent, so remove_with_children and interface_object can find it.
// Other interfaces are skipped without a word.
uint64_t Connection::add_device(uint64_t seat, std::string_view name, DeviceType type,
                                std::span<const Interface> interfaces, std::span<const Region> regions) {
    if (!live(seat) || version(Interface::Device) == 0) return 0;
    const uint64_t device = endpoint_.allocate_id();
    endpoint_.add_object(device, {Interface::Device, version(Interface::Device), seat});
    send(std::move(Out(seat, event::seat::device).u64(device).u32(version(Interface::Device))));
    send(std::move(Out(device, event::device::name).str(name)));
    send(std::move(Out(device, event::device::device_type).u32(static_cast<uint32_t>(type))));
    for (Interface interface : interfaces) {
        if (!is_input_interface(interface) || version(interface) == 0) continue;
        const uint64_t object = endpoint_.allocate_id();
        endpoint_.add_object(object, {interface, version(interface), device});
        send(std::move(Out(device, event::device::interface)
                           .u64(object)
                           .str(spec(interface).name)
                           .u32(version(interface))));
    }
    for (const Region& region : regions)
        send(std::move(Out(device, event::device::region)
                           .u32(region.x)
                           .u32(region.y)
                           .u32(region.width)
                           .u32(region.height)
                           .f32(region.scale)));
    send(Out(device, event::device::done));
    return device;
}

uint64_t Connection::interface_object(uint64_t device, Interface interface) const {
    return endpoint_.interface_object(device, interface);
}

void Connection::remove_device(uint64_t device) {
    // Only device objects are accepted here, so a seat or an input object passed in by mistake is
    // left alone.
    if (live(device) && endpoint_.object(device)->interface == Interface::Device) remove_with_children(device);
}

void Connection::resume(uint64_t device) {
    // Each device event takes a new serial, but only when it is actually sent.
    if (live(device)) send(std::move(Out(device, event::device::resumed).u32(next_serial())));
}

void Connection::pause(uint64_t device) {
    if (live(device)) send(std::move(Out(device, event::device::paused).u32(next_serial())));
}

void Connection::start_emulating(uint64_t device, uint32_t sequence) {
    if (live(device)) send(std::move(Out(device, event::device::start_emulating).u32(next_serial()).u32(sequence)));
}

void Connection::stop_emulating(uint64_t device) {
    if (live(device)) send(std::move(Out(device, event::device::stop_emulating).u32(next_serial())));
}

void Connection::frame(uint64_t device, uint64_t timestamp_us) {
    if (live(device)) send(std::move(Out(device, event::device::frame).u32(next_serial()).u64(timestamp_us)));
}

// These helpers hand input the interface, the opcode and the arguments in the order of the event's
// signature. A bool such as pressed or cancel fills a u slot.
bool Connection::motion_relative(uint64_t device, float x, float y) {
    return input(device, Interface::Pointer, event::pointer::motion_relative, x, y);
}

bool Connection::motion_absolute(uint64_t device, float x, float y) {
    return input(device, Interface::PointerAbsolute, event::pointer_absolute::motion_absolute, x, y);
}

bool Connection::button(uint64_t device, uint32_t button, bool pressed) {
    return input(device, Interface::Button, event::button::button, button, pressed);
}

bool Connection::scroll(uint64_t device, float x, float y) {
    return input(device, Interface::Scroll, event::scroll::scroll, x, y);
}

bool Connection::scroll_discrete(uint64_t device, int32_t x, int32_t y) {
    return input(device, Interface::Scroll, event::scroll::scroll_discrete, x, y);
}

bool Connection::scroll_stop(uint64_t device, bool x, bool y, bool cancel) {
    return input(device, Interface::Scroll, event::scroll::scroll_stop, x, y, cancel);
}

bool Connection::key(uint64_t device, uint32_t key, bool pressed) {
    return input(device, Interface::Keyboard, event::keyboard::key, key, pressed);
}

bool Connection::keymap(uint64_t device, OwnedFd keymap, uint32_t size) {
    // The state is checked here because interface_object looks only at the object table. The
    // descriptor rides along with the message's first bytes when they are sent.
    const uint64_t to = state_ == State::Connected ? interface_object(device, Interface::Keyboard) : 0;
    if (to)
        send(std::move(Out(to, event::keyboard::keymap)
                           .u32(static_cast<uint32_t>(KeymapType::Xkb))
                           .u32(size)
                           .fd(std::move(keymap))));
    return to != 0;
}

bool Connection::modifiers(uint64_t device, uint32_t depressed, uint32_t locked, uint32_t latched, uint32_t group) {
    // This check comes first because next_serial runs as an argument before input could refuse, so
    // without it a serial would be spent on an event that is never sent.
    if (state_ != State::Connected || !interface_object(device, Interface::Keyboard)) return false;
    return input(device, Interface::Keyboard, event::keyboard::modifiers, next_serial(), depressed, locked, latched,
                 group);
}

bool Connection::touch_down(uint64_t device, uint32_t touch, float x, float y) {
    return input(device, Interface::Touchscreen, event::touchscreen::down, touch, x, y);
}

bool Connection::touch_motion(uint64_t device, uint32_t touch, float x, float y) {
    return input(device, Interface::Touchscreen, event::touchscreen::motion, touch, x, y);
}

bool Connection::touch_up(uint64_t device, uint32_t touch) {
    return input(device, Interface::Touchscreen, event::touchscreen::up, touch);
}

uint64_t Connection::ping() {
    // The new pingpong id comes from the server's range. The client answers with done, and
    // released then removes the object. This returns 0 when ping is not available.
    if (state_ != State::Connected || version(Interface::Pingpong) == 0) return 0;
    const uint64_t id = endpoint_.allocate_id();
    endpoint_.add_object(id, {Interface::Pingpong, version(Interface::Pingpong), 0});
    send(std::move(Out(connection_, event::connection::ping).u64(id).u32(version(Interface::Pingpong))));
    return id;
}

}  // namespace velmora::eis

// The client's end of an EIS connection.
#include "velmora/eis/client.hpp"

#include <algorithm>

namespace velmora::eis {

Client::Client(OwnedFd socket, ContextType type, std::string name)
    : endpoint_(std::move(socket), Side::Client), type_(type), name_(std::move(name)) {
    endpoint_.add_object(handshake_object, {Interface::Handshake, 1, 0});
}

Client::Dispatched Client::dispatch() {
    Dispatched out;
    std::optional<Error> error = endpoint_.read([&](Message& event) -> std::optional<Error> {
        // The server may still talk of an object this end has released.
        if (event.unknown_object) return std::nullopt;
        return handle(event, out.incoming);
    });
    if (error) {
        state_ = State::Disconnected;
        out.error = std::move(error);
    }
    return out;
}

std::optional<Error> Client::handle(Message& event, std::vector<Incoming>& incoming) {
    const uint64_t id = event.object;
    switch (event.interface) {
    case Interface::Handshake:
        if (event.opcode == event::handshake::handshake_version) {
            send(std::move(Out(handshake_object, request::handshake::handshake_version)
                               .u32(std::min(event.u32(0), spec(Interface::Handshake).version))));
            send(std::move(Out(handshake_object, request::handshake::context_type).u32(static_cast<uint32_t>(type_))));
            send(std::move(Out(handshake_object, request::handshake::name).str(name_)));
            for (int i = 1; i < interface_count; ++i) {
                const InterfaceSpec& s = spec(static_cast<Interface>(i));
                send(std::move(Out(handshake_object, request::handshake::interface_version).str(s.name).u32(s.version)));
            }
            send(Out(handshake_object, request::handshake::finish));
            return std::nullopt;
        }
        if (event.opcode == event::handshake::interface_version) {
            if (const auto known = interface_named(event.str(0)))
                server_versions_[static_cast<size_t>(*known)] = event.u32(1);
            return std::nullopt;
        }
        // The connection: the handshake object goes, the connection object takes over.
        serial_ = event.u32(0);
        connection_ = event.u64(1);
        endpoint_.add_object(connection_, {Interface::Connection, event.u32(2), 0});
        endpoint_.remove_object(handshake_object);
        state_ = State::Connected;
        incoming.push_back({Incoming::Kind::Connected, std::move(event)});
        return std::nullopt;
    case Interface::Connection:
        if (event.opcode == event::connection::disconnected) state_ = State::Disconnected;
        if (event.opcode == event::connection::seat) endpoint_.add_object(event.u64(0), {Interface::Seat, event.u32(1), 0});
        if (event.opcode == event::connection::ping)
            send(std::move(Out(event.u64(0), request::pingpong::done).u64(0)));
        break;
    case Interface::Callback:
        endpoint_.remove_object(id);
        break;
    case Interface::Seat:
        if (event.opcode == event::seat::capability) {
            const auto known = interface_named(event.str(1));
            if (known) capabilities_[{id, *known}] = event.u64(0);
        }
        if (event.opcode == event::seat::device)
            endpoint_.add_object(event.u64(0), {Interface::Device, event.u32(1), id});
        if (event.opcode == event::seat::destroyed) {
            endpoint_.remove_object(id);
            serial_ = event.u32(0);
        }
        break;
    case Interface::Device:
        if (event.opcode == event::device::interface) {
            const auto known = interface_named(event.str(1));
            if (!known || !is_input_interface(*known))
                return Error::protocol("a device interface " + event.str(1) + " that is not one of a device");
            endpoint_.add_object(event.u64(0), {*known, event.u32(2), id});
        }
        if (event.opcode == event::device::destroyed) endpoint_.remove_object(id);
        if (event.opcode == event::device::destroyed ||
            (event.opcode >= event::device::resumed && event.opcode <= event::device::frame))
            serial_ = event.u32(0);
        break;
    default:
        // Every input interface's destroyed, and the keyboard's modifiers, carry a serial.
        if (event.opcode == 0) endpoint_.remove_object(id);
        if (event.opcode == 0 || event.is(Interface::Keyboard, event::keyboard::modifiers)) serial_ = event.u32(0);
        break;
    }
    incoming.push_back({Incoming::Kind::Event, std::move(event)});
    return std::nullopt;
}

Result<Unit, Error> Client::flush() { return endpoint_.flush(); }

uint64_t Client::capability(uint64_t seat, Interface interface) const {
    const auto found = capabilities_.find({seat, interface});
    return found == capabilities_.end() ? 0 : found->second;
}

uint64_t Client::interface_object(uint64_t device, Interface interface) const {
    return endpoint_.interface_object(device, interface);
}

bool Client::bind(uint64_t seat, uint64_t capabilities) {
    const Endpoint::Object* found = endpoint_.object(seat);
    if (!found || found->interface != Interface::Seat) return false;
    send(std::move(Out(seat, request::seat::bind).u64(capabilities)));
    return true;
}

bool Client::release(uint64_t object) {
    const Endpoint::Object* found = endpoint_.object(object);
    // Only seats, devices and their interfaces are released; opcode 0 is their release.
    if (!found || !(found->interface == Interface::Seat || found->interface == Interface::Device ||
                    is_input_interface(found->interface)))
        return false;
    send(Out(object, 0 /* release */));
    return true;
}

bool Client::start_emulating(uint64_t device, uint32_t sequence) {
    if (!endpoint_.object(device)) return false;
    send(std::move(Out(device, request::device::start_emulating).u32(serial_).u32(sequence)));
    return true;
}

bool Client::stop_emulating(uint64_t device) {
    if (!endpoint_.object(device)) return false;
    send(std::move(Out(device, request::device::stop_emulating).u32(serial_)));
    return true;
}

bool Client::frame(uint64_t device, uint64_t timestamp_us) {
    if (!endpoint_.object(device)) return false;
    send(std::move(Out(device, request::device::frame).u32(serial_).u64(timestamp_us)));
    return true;
}

bool Client::motion_relative(uint64_t device, float x, float y) {
    return endpoint_.input(device, Interface::Pointer, request::pointer::motion_relative, x, y);
}

bool Client::motion_absolute(uint64_t device, float x, float y) {
    return endpoint_.input(device, Interface::PointerAbsolute, request::pointer_absolute::motion_absolute, x, y);
}

bool Client::button(uint64_t device, uint32_t button, bool pressed) {
    return endpoint_.input(device, Interface::Button, request::button::button, button, pressed);
}

bool Client::scroll(uint64_t device, float x, float y) {
    return endpoint_.input(device, Interface::Scroll, request::scroll::scroll, x, y);
}

bool Client::scroll_discrete(uint64_t device, int32_t x, int32_t y) {
    return endpoint_.input(device, Interface::Scroll, request::scroll::scroll_discrete, x, y);
}

bool Client::scroll_stop(uint64_t device, bool x, bool y, bool cancel) {
    return endpoint_.input(device, Interface::Scroll, request::scroll::scroll_stop, x, y, cancel);
}

bool Client::key(uint64_t device, uint32_t key, bool pressed) {
    return endpoint_.input(device, Interface::Keyboard, request::keyboard::key, key, pressed);
}

bool Client::touch_down(uint64_t device, uint32_t touch, float x, float y) {
    return endpoint_.input(device, Interface::Touchscreen, request::touchscreen::down, touch, x, y);
}

bool Client::touch_motion(uint64_t device, uint32_t touch, float x, float y) {
    return endpoint_.input(device, Interface::Touchscreen, request::touchscreen::motion, touch, x, y);
}

bool Client::touch_up(uint64_t device, uint32_t touch) {
    return endpoint_.input(device, Interface::Touchscreen, request::touchscreen::up, touch);
}

bool Client::touch_cancel(uint64_t device, uint32_t touch) {
    const uint64_t to = interface_object(device, Interface::Touchscreen);
    if (!to || endpoint_.object(to)->version < 2) return false;
    return endpoint_.input(device, Interface::Touchscreen, request::touchscreen::cancel, touch);
}

uint64_t Client::sync() {
    if (state_ != State::Connected) return 0;
    const uint64_t id = endpoint_.allocate_id();
    endpoint_.add_object(id, {Interface::Callback, 1, 0});
    send(std::move(Out(connection_, request::connection::sync).u64(id).u32(1)));
    return id;
}

void Client::disconnect() {
    if (state_ == State::Connected) send(Out(connection_, request::connection::disconnect));
    state_ = State::Disconnected;
}

}  // namespace velmora::eis

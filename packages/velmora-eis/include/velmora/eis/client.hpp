#pragma once
// The client's end of one EIS connection: it answers the handshake, keeps the objects the
// server makes, decodes events and sends typed requests. Like the server's end it knows no
// event loop.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/eis/endpoint.hpp"

namespace velmora::eis {

class Client {
public:
    enum class State { Handshaking, Connected, Disconnected };

    // Takes the client end of a non-blocking stream socket; the handshake starts when the
    // server's first event arrives.
    Client(OwnedFd socket, ContextType type, std::string name);

    int fd() const { return endpoint_.fd(); }
    State state() const { return state_; }
    // The version the server offered for `interface`, 0 when it offered none.
    uint32_t server_version(Interface interface) const { return server_versions_[static_cast<size_t>(interface)]; }

    struct Incoming {
        enum class Kind { Connected, Event };
        Kind kind;
        Message event;  // for Connected, the handshake's connection event
    };
    struct Dispatched {
        std::vector<Incoming> incoming;
        std::optional<Error> error;
    };
    Dispatched dispatch();
    Result<Unit, Error> flush();
    bool has_pending() const { return endpoint_.has_pending(); }

    // The capability mask the server gave `interface` on `seat`, 0 when it offered none.
    uint64_t capability(uint64_t seat, Interface interface) const;
    // The id of `device`'s object for `interface`, or 0.
    uint64_t interface_object(uint64_t device, Interface interface) const;
    const Endpoint::Object* object(uint64_t id) const { return endpoint_.object(id); }

    // Requests. Those naming a device are false when it is gone or lacks the interface.
    bool bind(uint64_t seat, uint64_t capabilities);
    bool release(uint64_t object);
    bool start_emulating(uint64_t device, uint32_t sequence);
    bool stop_emulating(uint64_t device);
    bool frame(uint64_t device, uint64_t timestamp_us);
    bool motion_relative(uint64_t device, float x, float y);
    bool motion_absolute(uint64_t device, float x, float y);
    bool button(uint64_t device, uint32_t button, bool pressed);
    bool scroll(uint64_t device, float x, float y);
    bool scroll_discrete(uint64_t device, int32_t x, int32_t y);
    bool scroll_stop(uint64_t device, bool x, bool y, bool cancel);
    bool key(uint64_t device, uint32_t key, bool pressed);
    bool touch_down(uint64_t device, uint32_t touch, float x, float y);
    bool touch_motion(uint64_t device, uint32_t touch, float x, float y);
    bool touch_up(uint64_t device, uint32_t touch);
    bool touch_cancel(uint64_t device, uint32_t touch);
    // A round trip: the server answers with ei_callback.done on the returned id.
    uint64_t sync();
    void disconnect();

private:
    std::optional<Error> handle(Message& event, std::vector<Incoming>& incoming);
    void send(Out message) { endpoint_.queue(std::move(message)); }

    Endpoint endpoint_;
    ContextType type_;
    std::string name_;
    State state_ = State::Handshaking;
    uint32_t server_versions_[interface_count] = {};
    uint64_t connection_ = 0;
    uint32_t serial_ = 0;
    std::map<std::pair<uint64_t, Interface>, uint64_t> capabilities_;
};

}  // namespace velmora::eis

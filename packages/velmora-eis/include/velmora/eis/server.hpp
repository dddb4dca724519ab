#pragma once
// The server's end of one EIS connection: it runs the handshake, keeps the client's objects,
// decodes the client's requests and sends typed events. It knows no event loop: the owner
// watches `fd()` for input, calls `dispatch()` and then `flush()`.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/eis/endpoint.hpp"

namespace velmora::eis {

// The capability bit this server gives an interface in its seats' masks.
constexpr uint64_t capability_bit(Interface interface) { return uint64_t{1} << static_cast<int>(interface); }

struct Region {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    float scale = 1.0f;
};

class Connection {
public:
    enum class State { Handshaking, Connected, Disconnected };

    // Takes the server end of a non-blocking stream socket and queues the first handshake event.
    explicit Connection(OwnedFd socket);

    int fd() const { return endpoint_.fd(); }
    State state() const { return state_; }
    std::optional<ContextType> context_type() const { return context_type_; }
    const std::string& name() const { return name_; }
    // The version the client announced for `interface`, or 0 when it announced none.
    uint32_t client_version(Interface interface) const { return client_versions_[static_cast<size_t>(interface)]; }
    // The version both ends speak: the lower of the client's and this server's, 0 when unannounced.
    uint32_t version(Interface interface) const;

    struct Incoming {
        enum class Kind {
            Connected,  // the handshake finished; seats may be added now
            Request,    // a request of the client, already checked against the protocol
        };
        Kind kind;
        Message request;
    };
    struct Dispatched {
        std::vector<Incoming> incoming;
        // Set when the connection is over: a protocol error (the client was already sent its
        // `disconnected` event with the error's text when it was connected), the socket's
        // end, or a failed read.
        std::optional<Error> error;
    };
    // Reads and decodes what the socket holds. The server's own bookkeeping (handshake,
    // callbacks, released objects) is done before the requests are handed back.
    Dispatched dispatch();
    // Writes queued events; what the socket does not take yet stays queued for the next flush.
    Result<Unit, Error> flush();
    bool has_pending() const { return endpoint_.has_pending(); }
    // Whether the send queue overflowed: the client stopped reading.
    bool overflowed() const { return endpoint_.overflowed(); }

    // Ends the connection: when connected, the client gets `disconnected` with the reason and
    // explanation. Nothing is sent afterwards.
    void disconnect(DisconnectReason reason, std::string_view explanation);

    // A seat with the capabilities of `interfaces`, each told only when the client announced
    // that interface. Returns the seat's id.
    uint64_t add_seat(std::string_view name, std::span<const Interface> interfaces);
    // The interfaces named by a bind's capability mask.
    static std::vector<Interface> capabilities(uint64_t mask);

    // A device on `seat` with its interfaces (each at the version both ends speak; one the
    // client did not announce is left out), its regions, and done. Returns the device's id.
    uint64_t add_device(uint64_t seat, std::string_view name, DeviceType type,
                        std::span<const Interface> interfaces, std::span<const Region> regions = {});
    // The id of `device`'s object for `interface`, or 0 when it has none.
    uint64_t interface_object(uint64_t device, Interface interface) const;
    void remove_device(uint64_t device);
    void resume(uint64_t device);
    void pause(uint64_t device);
    void start_emulating(uint64_t device, uint32_t sequence);
    void stop_emulating(uint64_t device);
    void frame(uint64_t device, uint64_t timestamp_us);

    // Input for a receiving client; false when the device is gone or lacks the interface.
    bool motion_relative(uint64_t device, float x, float y);
    bool motion_absolute(uint64_t device, float x, float y);
    bool button(uint64_t device, uint32_t button, bool pressed);
    bool scroll(uint64_t device, float x, float y);
    bool scroll_discrete(uint64_t device, int32_t x, int32_t y);
    bool scroll_stop(uint64_t device, bool x, bool y, bool cancel);
    bool key(uint64_t device, uint32_t key, bool pressed);
    bool keymap(uint64_t device, OwnedFd keymap, uint32_t size);
    bool modifiers(uint64_t device, uint32_t depressed, uint32_t locked, uint32_t latched, uint32_t group);
    bool touch_down(uint64_t device, uint32_t touch, float x, float y);
    bool touch_motion(uint64_t device, uint32_t touch, float x, float y);
    bool touch_up(uint64_t device, uint32_t touch);

    // Asks the client for a round trip; its answer comes back as an ei_pingpong.done request.
    uint64_t ping();

    uint32_t last_serial() const { return serial_; }

private:
    std::optional<Error> handshake(const Message& request, std::vector<Incoming>& incoming);
    void released(const Message& request);
    void remove_with_children(uint64_t object);
    bool live(uint64_t object) const;
    uint32_t next_serial() { return ++serial_; }
    void send(Out message) { endpoint_.queue(std::move(message)); }
    template <class... Words>
    bool input(uint64_t device, Interface interface, uint32_t opcode, Words... words) {
        return state_ == State::Connected && endpoint_.input(device, interface, opcode, words...);
    }

    Endpoint endpoint_;
    State state_ = State::Handshaking;
    bool version_told_ = false;
    std::optional<ContextType> context_type_;
    std::string name_;
    uint32_t client_versions_[interface_count] = {};
    uint64_t connection_ = 0;
    uint32_t serial_ = 0;
};

}  // namespace velmora::eis

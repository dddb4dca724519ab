#pragma once
// What both ends of an EIS connection share: the socket with its read buffer and send queue,
// the framing, and the table of live objects with their interfaces and versions.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/eis/message.hpp"
#include "velmora/result.hpp"

namespace velmora::eis {

// The wire header: object id (u64), length of the whole message (u32), opcode (u32), all
// little-endian. A message longer than the bound is refused, so a peer never makes us buffer
// without limit.
inline constexpr size_t header_size = 16;
inline constexpr size_t max_message_size = 16384;
// Bytes waiting to be sent; a peer that lets more pile up has stopped reading, and the
// connection fails rather than grow without limit.
inline constexpr size_t max_queued_size = 4 << 20;
// Reads per dispatch, so that a flooding peer cannot keep the owner's loop to itself; a
// level-triggered loop calls again for the rest.
inline constexpr int max_reads_per_dispatch = 16;
// Descriptors received ahead of the messages that carry them; more is a broken peer.
inline constexpr size_t max_pending_fds = 32;

enum class Side { Server, Client };

// An outgoing message under construction; arguments are appended in signature order.
class Out {
public:
    Out(uint64_t object, uint32_t opcode);
    Out& u32(uint32_t value);
    Out& i32(int32_t value);
    Out& f32(float value);
    Out& u64(uint64_t value);
    Out& str(std::string_view value);
    Out& fd(OwnedFd value);
    // Input messages carry only 4-byte words; the argument's type picks the encoding.
    Out& word(uint32_t value) { return u32(value); }
    Out& word(int32_t value) { return i32(value); }
    Out& word(float value) { return f32(value); }
    Out& word(bool value) { return u32(value ? 1 : 0); }

    std::vector<uint8_t> bytes;  // the header's length is filled in when queued
    std::vector<OwnedFd> fds;
};

class Endpoint {
public:
    struct Object {
        Interface interface;
        uint32_t version;
        uint64_t parent;  // the seat of a device, the device of an interface object, else 0
    };

    Endpoint(OwnedFd socket, Side side);

    int fd() const { return socket_.get(); }
    Side side() const { return side_; }

    // Called with each decoded message before the next is decoded, so that objects the
    // message makes are known to the messages after it; an error it returns ends the reading.
    using Handler = std::function<std::optional<Error>(Message&)>;

    // Reads what the socket holds and decodes every whole message in it. The failure that
    // ends the connection comes back after the messages before it were handled; after a
    // failure the endpoint reads no more.
    std::optional<Error> read(const Handler& handler);

    // Decodes whole messages from `data` as if read from the socket (the fuzzer's way in).
    std::optional<Error> decode(const uint8_t* data, size_t size, const Handler& handler);

    // Queues a message; past the queue's bound the endpoint fails, and the message and every
    // queued one the peer has no byte of yet are dropped.
    void queue(Out message);
    // Queues the connection's last message once, past the bound and after an overflow too:
    // the peer's reason for the end. Later calls do nothing.
    void queue_last(Out message);
    bool overflowed() const { return overflowed_.has_value(); }
    // Writes as much of the send queue as the socket takes; what it does not take stays queued.
    // After an overflow the socket is given room once for what is left and the last message.
    // Fails once the endpoint has failed for a full queue.
    Result<Unit, Error> flush();
    bool has_pending() const { return !out_.empty(); }

    // Queues an input message for `device`'s object of `interface`; false when the device is
    // gone or has no such object.
    template <class... Words>
    bool input(uint64_t device, Interface interface, uint32_t opcode, Words... words) {
        const uint64_t to = interface_object(device, interface);
        if (to == 0) return false;
        Out message(to, opcode);
        (message.word(words), ...);
        queue(std::move(message));
        return true;
    }
    // The id of `device`'s object for `interface`, or 0.
    uint64_t interface_object(uint64_t device, Interface interface) const;

    const Object* object(uint64_t id) const;
    void add_object(uint64_t id, Object object);
    void remove_object(uint64_t id);
    // Ids of live objects whose parent is `id`.
    std::vector<uint64_t> children(uint64_t id) const;
    uint64_t allocate_id();  // the next id of this end's range

private:
    std::optional<Error> decode_buffer(const Handler& handler);
    std::optional<Error> decode_one(const uint8_t* data, size_t size, Message& message);
    void append(Out message);
    void sent(size_t bytes);  // drops what the socket took from the front of the queue
    void make_room();         // a larger send buffer, for the last word past a full socket

    OwnedFd socket_;
    Side side_;
    std::vector<uint8_t> in_;
    std::deque<OwnedFd> in_fds_;
    std::vector<uint8_t> out_;
    std::vector<OwnedFd> out_fds_;
    // The length of each queued message, and how much of the first the socket already took.
    std::deque<uint32_t> out_lengths_;
    size_t head_sent_ = 0;
    bool last_queued_ = false;
    bool room_made_ = false;
    std::optional<Error> failed_;
    std::optional<Error> overflowed_;
    std::unordered_map<uint64_t, Object> objects_;
    uint64_t next_id_;
};

}  // namespace velmora::eis

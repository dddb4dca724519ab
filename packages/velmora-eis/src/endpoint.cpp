// The socket, the framing and the object table that both ends of a connection share.
#include "velmora/eis/endpoint.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "velmora/sys_error.hpp"

namespace velmora::eis {

namespace {

// This bounds the control buffer on both the receiving and the sending side, and flush splits a
// longer queue of descriptors over several sendmsg calls.
constexpr size_t fds_per_send = 28;  // the kernel's limit of descriptors in one message

// Values go on the wire least significant byte first, whatever the host's byte order, and get32
// and get64 read them back the same way.
void put32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put64(std::vector<uint8_t>& bytes, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t get32(const uint8_t* data) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(data[i]) << (8 * i);
    return value;
}

uint64_t get64(const uint8_t* data) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
    return value;
}

}  // namespace

// The header is the object id in eight bytes, a length word at offset 8 and the opcode at offset
// 12, which makes sixteen bytes. The length stays zero until append writes the final size, so
// arguments can still be added until then.
Out::Out(uint64_t object, uint32_t opcode) {
    bytes.reserve(64);
    put64(bytes, object);
    put32(bytes, 0);
    put32(bytes, opcode);
}

Out& Out::u32(uint32_t value) {
    put32(bytes, value);
    return *this;
}

// The bit pattern is sent unchanged, so -1 goes out as 0xffffffff and decode_one casts it back.
Out& Out::i32(int32_t value) { return u32(static_cast<uint32_t>(value)); }

// The float's raw IEEE bits are copied through memcpy rather than converted, so the peer gets the
// exact value.
Out& Out::f32(float value) {
    uint32_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    return u32(raw);
}

Out& Out::u64(uint64_t value) {
    put64(bytes, value);
    return *this;
}

Out& Out::str(std::string_view value) {
    // The length counts the terminating zero; the text is padded to four bytes.
    put32(bytes, static_cast<uint32_t>(value.size() + 1));
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.push_back(0);
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    return *this;
}

// A descriptor adds no bytes to the message; append moves it into the endpoint's own descriptor
// queue.
Out& Out::fd(OwnedFd value) {
    fds.push_back(std::move(value));
    return *this;
}

// The client numbers its objects from 1 and the server from first_server_id, so the two ends never
// make the same id; decode_one checks each new id against the maker's range.
Endpoint::Endpoint(OwnedFd socket, Side side)
    : socket_(std::move(socket)), side_(side), next_id_(side == Side::Server ? first_server_id : 1) {}

// failed_ is sticky: once it is set, every later call returns the same error without touching the
// socket. One call makes at most max_reads_per_dispatch reads, so one busy peer cannot keep the
// caller here forever.
std::optional<Error> Endpoint::read(const Handler& handler) {
    if (failed_) return failed_;
    for (int reads = 0; reads < max_reads_per_dispatch; ++reads) {
        // Never more than one message's bound beyond what is buffered.
        const size_t old_size = in_.size();
        in_.resize(old_size + max_message_size);
        iovec iov{in_.data() + old_size, max_message_size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * fds_per_send)];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC marks the received descriptors close-on-exec. MSG_DONTWAIT turns an
        // empty socket into EAGAIN instead of blocking.
        const ssize_t got = ::recvmsg(socket_.get(), &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        // errno is saved at once because the resize below may allocate, and that can overwrite
        // errno.
        const int saved = errno;
        in_.resize(old_size + (got > 0 ? static_cast<size_t>(got) : 0));
        if (got > 0) {
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                // The number of descriptors comes from the header's own length, less the header
                // itself.
                const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    // Descriptors queue in arrival order. Each 'h' argument in decode_one takes
                    // the oldest one, whatever datagram it came in.
                    in_fds_.emplace_back(fd);
                }
            }
            // The check runs only after the descriptors are queued, so a flood of them fails the
            // endpoint instead of piling up.
            if (in_fds_.size() > max_pending_fds) failed_ = Error::protocol("too many file descriptors");
            // A handler's answer that overflowed the send queue failed the endpoint meanwhile.
            if (!failed_) {
                std::optional<Error> error = decode_buffer(handler);
                if (!failed_) failed_ = std::move(error);
            }
            if (failed_) break;
            continue;
        }
        if (got == 0) {
            failed_ = Error{Error::Kind::Closed, in_.empty() ? "the peer closed the connection"
                                                             : "the peer closed the connection inside a message"};
            break;
        }
        if (saved == EINTR) {
            // An interrupted call reads nothing, so it does not count against the bound.
            --reads;
            continue;
        }
        // The socket is drained. This is the normal way out, and it leaves failed_ empty.
        if (saved == EAGAIN || saved == EWOULDBLOCK) break;
        // A peer that closes with our events unread resets the connection: a close all the same.
        failed_ = saved == ECONNRESET ? Error{Error::Kind::Closed, "the peer closed the connection"}
                                      : Error{Error::Kind::Io, SysError(saved).text()};
        break;
    }
    return failed_;
}

// Bytes are fed in without the socket, through the same framing as read. No descriptors come this
// way, so an 'h' argument succeeds only if in_fds_ already holds one.
std::optional<Error> Endpoint::decode(const uint8_t* data, size_t size, const Handler& handler) {
    in_.insert(in_.end(), data, data + size);
    if (!failed_) {
        std::optional<Error> error = decode_buffer(handler);
        if (!failed_) failed_ = std::move(error);
    }
    return failed_;
}

// The loop walks whole messages from the offset at and stops at the first error or at an
// incomplete tail. For example, with 40 bytes buffered and a first message of 24, at becomes 24.
// If the next message declares 24 bytes and only 16 remain, the loop stops, and the single erase
// at the end keeps those 16 at the front for the next read.
std::optional<Error> Endpoint::decode_buffer(const Handler& handler) {
    size_t at = 0;
    std::optional<Error> error;
    while (!failed_ && in_.size() - at >= header_size) {
        // The length word sits at offset 8, where append writes it.
        const uint32_t length = get32(in_.data() + at + 8);
        if (length < header_size) {
            error = Error::protocol("a message of " + std::to_string(length) + " bytes is shorter than its header");
            break;
        }
        if (length > max_message_size) {
            error = Error::protocol("a message of " + std::to_string(length) + " bytes is longer than " +
                                   std::to_string(max_message_size));
            break;
        }
        if (length % 4 != 0) {
            error = Error::protocol("a message of " + std::to_string(length) + " bytes is not padded to 4");
            break;
        }
        // A message not fully arrived is no error. It waits, unconsumed, for more bytes.
        if (in_.size() - at < length) break;
        Message message;
        error = decode_one(in_.data() + at, length, message);
        // The offset moves past a malformed message too, so it is erased with the rest. The
        // handler sees only messages that decoded without error.
        at += length;
        if (!error) error = handler(message);
        if (error) break;
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
    return error;
}

// An unknown object is no error here: its arguments are not parsed, and the handler decides what
// to do with it.
std::optional<Error> Endpoint::decode_one(const uint8_t* data, size_t size, Message& message) {
    message.object = get64(data);
    message.opcode = get32(data + 12);
    const Object* target = object(message.object);
    if (!target) {
        message.unknown_object = true;
        return std::nullopt;
    }
    message.interface = target->interface;
    const InterfaceSpec& iface = spec(target->interface);
    // The server decodes the peer's requests and the client decodes events, so each side reads the
    // other's table.
    const auto table = side_ == Side::Server ? iface.requests : iface.events;
    const std::string what = std::string(iface.name) + " message " + std::to_string(message.opcode);
    // A message newer than the object's version is refused, just like an opcode that does not
    // exist. For example, region_mapping_id needs version 2, so it is refused for a device at
    // version 1.
    if (message.opcode >= table.size() || table[message.opcode].since > target->version)
        return Error::protocol("no " + what + " at version " + std::to_string(target->version));
    const MessageSpec& m = table[message.opcode];
    const std::string name = std::string(iface.name) + "." + std::string(m.name);
    size_t at = header_size;
    // Each step checks need before advancing, so at never passes size and the subtraction cannot
    // wrap.
    auto need = [&](size_t n) { return size - at >= n; };
    for (char kind : m.signature) {
        switch (kind) {
        case 'u':
        case 'i':
        case 'f': {
            if (!need(4)) return Error::protocol(name + " is too short");
            const uint32_t raw = get32(data + at);
            at += 4;
            if (kind == 'u') message.args.emplace_back(raw);
            else if (kind == 'i') message.args.emplace_back(static_cast<int32_t>(raw));
            else {
                float value;
                std::memcpy(&value, &raw, sizeof value);
                message.args.emplace_back(value);
            }
            break;
        }
        case 't':
        case 'x':
        case 'n':
        case 'o': {
            if (!need(8)) return Error::protocol(name + " is too short");
            const uint64_t raw = get64(data + at);
            at += 8;
            if (kind == 'n') {
                // A new object takes an unused id of its maker's range.
                const bool peer_range = side_ == Side::Server ? raw != 0 && raw < first_server_id : raw >= first_server_id;
                if (!peer_range || object(raw)) return Error::protocol(name + " uses the id " + std::to_string(raw));
            }
            if (kind == 'x') message.args.emplace_back(static_cast<int64_t>(raw));
            else message.args.emplace_back(raw);
            break;
        }
        case 's': {
            if (!need(4)) return Error::protocol(name + " is too short");
            const uint32_t length = get32(data + at);
            at += 4;
            // A zero length stands for no string at all: there is no terminator and no padding,
            // and it decodes as empty.
            if (length == 0) {
                message.args.emplace_back(std::string());
                break;
            }
            // The length is rounded up to whole words: 3 stays 4, and 5 becomes 8.
            const size_t padded = (static_cast<size_t>(length) + 3) / 4 * 4;
            if (!need(padded)) return Error::protocol(name + " has a string past its end");
            // The terminator must be the last counted byte and the only zero, so "ab" followed by
            // a zero passes, and a zero inside the text is refused.
            if (data[at + length - 1] != 0 || std::memchr(data + at, 0, length - 1))
                return Error::protocol(name + " has a string that is not terminated once");
            message.args.emplace_back(std::string(reinterpret_cast<const char*>(data + at), length - 1));
            at += padded;
            break;
        }
        case 'h':
            if (in_fds_.empty()) return Error::protocol(name + " came without its file descriptor");
            message.args.emplace_back(std::move(in_fds_.front()));
            in_fds_.pop_front();
            break;
        default:
            check(false, "signatures use only the known argument kinds");
        }
    }
    // Bytes left over mean the sender used another signature, so they are refused rather than
    // ignored.
    if (at != size) return Error::protocol(name + " has " + std::to_string(size - at) + " bytes too many");
    return std::nullopt;
}

// After an overflow, every later message is dropped without a word, and only queue_last can still
// add one.
void Endpoint::queue(Out message) {
    if (overflowed_) return;
    if (out_.size() + message.bytes.size() > max_queued_size) {
        overflowed_ = Error{Error::Kind::Io, "the peer stopped reading: " + std::to_string(out_.size()) +
                                                 " bytes wait to be sent"};
        if (!failed_) failed_ = overflowed_;
        // What was never begun is dropped, so that a last word can follow what the peer
        // already holds part of.
        if (head_sent_ == 0) {
            out_.clear();
            out_lengths_.clear();
        } else {
            // A begun message's descriptors went with its first bytes.
            out_.resize(out_lengths_.front() - head_sent_);
            out_lengths_.resize(1);
        }
        out_fds_.clear();
        return;
    }
    append(std::move(message));
}

// The last message skips the max_queued_size check and the overflow state. Only the first such
// call is kept.
void Endpoint::queue_last(Out message) {
    if (last_queued_) return;
    last_queued_ = true;
    append(std::move(message));
}

// The real size goes into the header's length word, least significant byte first, and out_lengths_
// records it so that sent can tell where each message ends.
void Endpoint::append(Out message) {
    const uint32_t length = static_cast<uint32_t>(message.bytes.size());
    for (int i = 0; i < 4; ++i) message.bytes[8 + i] = static_cast<uint8_t>(length >> (8 * i));
    out_.insert(out_.end(), message.bytes.begin(), message.bytes.end());
    out_lengths_.push_back(length);
    for (OwnedFd& fd : message.fds) out_fds_.push_back(std::move(fd));
}

// head_sent_ counts the bytes of the front message already written, and one send can finish
// several messages. For example, with lengths 16 and 24 queued and 30 bytes sent, the 16 is popped
// and head_sent_ becomes 14 of the 24.
void Endpoint::sent(size_t bytes) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(bytes));
    head_sent_ += bytes;
    while (!out_lengths_.empty() && head_sent_ >= out_lengths_.front()) {
        head_sent_ -= out_lengths_.front();
        out_lengths_.pop_front();
    }
}

// flush sends until the queue is empty or the socket is full. After an overflow it still sends
// what fits, including the last word, then reports the overflow error, so the caller learns that
// the endpoint has failed.
Result<Unit, Error> Endpoint::flush() {
    while (!out_.empty()) {
        // Descriptors go with the first bytes sent after they were queued, so they always
        // arrive no later than the message that names them.
        const size_t fd_count = std::min(out_fds_.size(), fds_per_send);
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * fds_per_send)] = {};
        iovec iov{out_.data(), out_.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (fd_count > 0) {
            msg.msg_control = control;
            // The control length is sized for the descriptors actually sent this round, not for
            // the buffer's full capacity.
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * fd_count);
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fd_count);
            for (size_t i = 0; i < fd_count; ++i) {
                const int fd = out_fds_[i].get();
                std::memcpy(CMSG_DATA(c) + i * sizeof(int), &fd, sizeof fd);
            }
        }
        // MSG_NOSIGNAL turns writing to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        const ssize_t sent = ::sendmsg(socket_.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && last_queued_ && overflowed_ && !room_made_) {
                // The peer's unread events fill the socket, and it is about to close: the last
                // word gets room of its own once, so that the peer learns why when it reads.
                room_made_ = true;
                make_room();
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return fail(Error{Error::Kind::Io, SysError::last().text()});
        }
        // The kernel took these descriptors together with the bytes it accepted, so they leave the
        // queue even when only part of the bytes went.
        out_fds_.erase(out_fds_.begin(), out_fds_.begin() + static_cast<std::ptrdiff_t>(fd_count));
        this->sent(static_cast<size_t>(sent));
    }
    if (overflowed_) return fail(*overflowed_);
    return Unit{};
}

void Endpoint::make_room() {
    // The system doubles what it is asked for, up to its own bound: at most twice the room.
    int size = 0;
    socklen_t length = sizeof size;
    // A failure in either call is ignored. room_made_ keeps this to one try per endpoint, and
    // flush simply stops at the next EAGAIN.
    if (::getsockopt(socket_.get(), SOL_SOCKET, SO_SNDBUF, &size, &length) == 0)
        (void)::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// This returns 0 when device is missing or is not a device, and when it has no child of that
// interface. Finding a child takes a scan over every object.
uint64_t Endpoint::interface_object(uint64_t device, Interface interface) const {
    const Object* found = object(device);
    if (!found || found->interface != Interface::Device) return 0;
    for (const auto& [id, child] : objects_)
        if (child.parent == device && child.interface == interface) return id;
    return 0;
}

const Endpoint::Object* Endpoint::object(uint64_t id) const {
    const auto found = objects_.find(id);
    return found == objects_.end() ? nullptr : &found->second;
}

void Endpoint::add_object(uint64_t id, Object object) { objects_[id] = object; }

void Endpoint::remove_object(uint64_t id) { objects_.erase(id); }

// This is a linear scan over all objects, and it returns only direct children.
std::vector<uint64_t> Endpoint::children(uint64_t id) const {
    std::vector<uint64_t> out;
    for (const auto& [child, object] : objects_)
        if (object.parent == id) out.push_back(child);
    return out;
}

// Ids only ever count up and are never reused, even after remove_object.
uint64_t Endpoint::allocate_id() { return next_id_++; }

}  // namespace velmora::eis

// What a peer that breaks the protocol gets: the server's end stops reading, and a
// connected client is told why before it is dropped.
#include <unistd.h>

#include <cstring>

#include "pair.hpp"

namespace velmora::eis {
namespace {

using testing::Pair;

// The bytes of `message` with its header's length, or `length` in its place.
std::vector<uint8_t> bytes_of(Out message, std::optional<uint32_t> length = std::nullopt) {
    const uint32_t value = length.value_or(static_cast<uint32_t>(message.bytes.size()));
    std::memcpy(message.bytes.data() + 8, &value, 4);
    return std::move(message.bytes);
}

void write_all(int fd, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

constexpr uint64_t connection_id = first_server_id;  // the first id the server hands out

struct Breach {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* words;  // part of the error's text
};

class ConnectedClientBreaks : public ::testing::TestWithParam<Breach> {};

TEST_P(ConnectedClientBreaks, IsToldTheErrorAndDropped) {
    Pair pair;
    pair.pump();
    ASSERT_EQ(pair.server.state(), Connection::State::Connected);
    write_all(pair.client.fd(), GetParam().bytes);
    pair.pump();
    ASSERT_TRUE(pair.server_error);
    EXPECT_EQ(pair.server_error->kind, Error::Kind::Protocol);
    EXPECT_NE(pair.server_error->text.find(GetParam().words), std::string::npos) << pair.server_error->text;
    EXPECT_EQ(pair.server.state(), Connection::State::Disconnected);
    const Message* told = pair.last_event(Interface::Connection, event::connection::disconnected);
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->u32(1), static_cast<uint32_t>(DisconnectReason::Protocol));
    EXPECT_EQ(told->str(2), pair.server_error->text);
    EXPECT_TRUE(pair.requests.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Breaches, ConnectedClientBreaks,
    ::testing::Values(
        Breach{"LengthShorterThanTheHeader", bytes_of(Out(connection_id, 1), 8), "shorter than its header"},
        Breach{"LengthPastTheBound", bytes_of(Out(connection_id, 1), 1u << 20), "longer than"},
        Breach{"LengthNotPadded", bytes_of(Out(connection_id, 1), 18), "not padded"},
        Breach{"NoSuchRequest", bytes_of(Out(connection_id, 7)), "no ei_connection message 7"},
        Breach{"ArgumentsMissing", bytes_of(Out(connection_id, request::connection::sync)), "too short"},
        Breach{"BytesLeftOver", bytes_of(std::move(Out(connection_id, request::connection::disconnect).u32(0))),
               "bytes too many"},
        Breach{"NewObjectInTheServersRange",
               bytes_of(std::move(Out(connection_id, request::connection::sync).u64(first_server_id + 5).u32(1))),
               "uses the id"}),
    [](const auto& info) { return std::string(info.param.name); });

// A raw peer for the handshake, where the client's end would not misbehave.
struct RawPeer {
    RawPeer() : RawPeer(testing::socket_pair()) {}
    explicit RawPeer(std::pair<OwnedFd, OwnedFd> ends) : server(std::move(ends.first)), peer(std::move(ends.second)) {
        EXPECT_TRUE(server.flush().ok());
    }

    Connection::Dispatched send(std::vector<std::vector<uint8_t>> messages) {
        for (const auto& bytes : messages) write_all(peer.get(), bytes);
        return server.dispatch();
    }

    Connection server;
    OwnedFd peer;
};

std::vector<uint8_t> hs(Out message) { return bytes_of(std::move(message)); }

TEST(HandshakeBreaches, EndTheConnectionWithoutADisconnectedEvent) {
    using namespace request::handshake;
    const std::vector<uint8_t> version = hs(std::move(Out(0, handshake_version).u32(1)));
    const std::vector<uint8_t> sender = hs(std::move(Out(0, context_type).u32(2)));
    std::vector<uint8_t> unterminated = hs(std::move(Out(0, name).str("abc")));
    unterminated[23] = 'd';  // the zero after "abc"
    const struct {
        const char* what;
        std::vector<std::vector<uint8_t>> messages;
        const char* words;
    } cases[] = {
        {"a first request other than the version", {sender}, "did not begin with handshake_version"},
        {"a version the server does not speak", {hs(std::move(Out(0, handshake_version).u32(2)))}, "no handshake version 2"},
        {"a request for another object", {version, hs(Out(first_server_id, 0))}, "during the handshake"},
        {"an unknown context type", {version, hs(std::move(Out(0, context_type).u32(3)))}, "no context type 3"},
        {"a finish without a context type", {version, hs(Out(0, finish))}, "without a context type"},
        {"a finish without ei_connection", {version, sender, hs(Out(0, finish))}, "without an ei_connection"},
        {"an interface at version 0",
         {version, hs(std::move(Out(0, interface_version).str("ei_pointer").u32(0)))}, "at version 0"},
        {"a string without its zero", {version, unterminated}, "not terminated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer raw;
        Connection::Dispatched got = raw.send(c.messages);
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->kind, Error::Kind::Protocol);
        EXPECT_NE(got.error->text.find(c.words), std::string::npos) << got.error->text;
        EXPECT_TRUE(got.incoming.empty());
        EXPECT_EQ(raw.server.state(), Connection::State::Disconnected);
        // Only the opening handshake_version event was ever sent: no connection, so no
        // disconnected event.
        EXPECT_TRUE(raw.server.flush().ok());
        uint8_t buffer[64];
        EXPECT_EQ(::read(raw.peer.get(), buffer, sizeof buffer), 20);
    }
}

TEST(HandshakeBreaches, APeerClosingMidwayEndsTheConnectionAsClosed) {
    RawPeer raw;
    Connection::Dispatched first = raw.send({hs(std::move(Out(0, request::handshake::handshake_version).u32(1)))});
    EXPECT_FALSE(first.error);
    raw.peer = OwnedFd();
    Connection::Dispatched closed = raw.server.dispatch();
    ASSERT_TRUE(closed.error);
    EXPECT_EQ(closed.error->kind, Error::Kind::Closed);
    EXPECT_EQ(raw.server.state(), Connection::State::Disconnected);
    // The end stays ended, whatever the owner calls next.
    EXPECT_TRUE(raw.server.dispatch().error);
    EXPECT_EQ(raw.server.add_seat("velmora", {}), 0u);
}

TEST(DescriptorFlood, IsRefusedBeforeAnyMessageTakesThem) {
    Pair pair;
    pair.pump();
    std::vector<OwnedFd> held;
    for (size_t sent = 0; sent <= max_pending_fds; sent += 16) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)] = {};
        uint8_t byte = 0;
        iovec iov{&byte, 1};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * 16);
        for (int i = 0; i < 16; ++i) {
            held.emplace_back(::dup(pair.client.fd()));
            const int fd = held.back().get();
            std::memcpy(CMSG_DATA(c) + i * sizeof(int), &fd, sizeof fd);
        }
        ASSERT_EQ(::sendmsg(pair.client.fd(), &msg, 0), 1);
    }
    Connection::Dispatched got = pair.server.dispatch();
    ASSERT_TRUE(got.error);
    EXPECT_NE(got.error->text.find("too many file descriptors"), std::string::npos);
}

}  // namespace
}  // namespace velmora::eis

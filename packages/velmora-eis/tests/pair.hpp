#pragma once
// A server and a client end joined by a socket pair, and the exchange between them.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/eis/client.hpp"
#include "velmora/eis/server.hpp"

namespace velmora::eis::testing {

inline std::pair<OwnedFd, OwnedFd> socket_pair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    return {OwnedFd(ends[0]), OwnedFd(ends[1])};
}

struct Pair {
    explicit Pair(ContextType type = ContextType::Sender, std::pair<OwnedFd, OwnedFd> ends = socket_pair())
        : server(std::move(ends.first)), client(std::move(ends.second), type, "test client") {}

    // Moves bytes both ways until neither end has anything more to say (two quiet rounds:
    // an end may write inside its dispatch).
    void pump() {
        int quiet = 0;
        for (int round = 0; round < 100; ++round) {
            const size_t before = requests.size() + events.size() + connected;
            EXPECT_TRUE(server.flush().ok());
            Client::Dispatched from_server = client.dispatch();
            for (Client::Incoming& in : from_server.incoming) {
                if (in.kind == Client::Incoming::Kind::Connected) ++connected;
                else events.push_back(std::move(in.event));
            }
            if (from_server.error && !client_error) client_error = from_server.error;
            EXPECT_TRUE(client.flush().ok());
            Connection::Dispatched from_client = server.dispatch();
            for (Connection::Incoming& in : from_client.incoming) {
                if (in.kind == Connection::Incoming::Kind::Connected) ++connected;
                else requests.push_back(std::move(in.request));
            }
            if (from_client.error && !server_error) server_error = from_client.error;
            const bool still = requests.size() + events.size() + connected == before && !server.has_pending();
            quiet = still ? quiet + 1 : 0;
            if (quiet == 2) return;
        }
        ADD_FAILURE() << "the ends never fell quiet";
    }

    // "ei_device.name" for each event since `from`.
    std::vector<std::string> event_names(size_t from = 0) const {
        std::vector<std::string> out;
        for (size_t i = from; i < events.size(); ++i) {
            const std::string line = describe(events[i], false);
            out.push_back(line.substr(0, line.find('(')));
        }
        return out;
    }

    const Message* last_event(Interface interface, uint32_t opcode) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->is(interface, opcode)) return &*it;
        return nullptr;
    }

    Connection server;
    Client client;
    int connected = 0;  // Connected notices seen, server's and client's together
    std::vector<Message> requests;
    std::vector<Message> events;
    std::optional<Error> server_error;
    std::optional<Error> client_error;
};

}  // namespace velmora::eis::testing

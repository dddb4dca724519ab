// Bytes from a client, decoded by the server's end after a finished handshake.
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "velmora/eis/endpoint.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora::eis;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    velmora::OwnedFd peer(ends[1]);
    Endpoint endpoint(velmora::OwnedFd(ends[0]), Side::Server);
    // Every kind of object, so that every request's signature is reachable.
    for (int i = 1; i < interface_count; ++i)
        endpoint.add_object(first_server_id + static_cast<uint64_t>(i), {static_cast<Interface>(i), spec(static_cast<Interface>(i)).version, 0});
    endpoint.add_object(handshake_object, {Interface::Handshake, 1, 0});
    // Fed in two pieces, so that messages split across reads are decoded too.
    const size_t half = size / 2;
    const auto ignore = [](Message&) -> std::optional<Error> { return std::nullopt; };
    if (!endpoint.decode(data, half, ignore)) (void)endpoint.decode(data + half, size - half, ignore);
    return 0;
}

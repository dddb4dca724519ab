#pragma once
// One decoded EIS message, its arguments, and the errors that end a connection.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "velmora/eis/protocol.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::eis {

// A null string arrives as an empty one; the protocol gives the two no different meaning here.
using Arg = std::variant<uint32_t, int32_t, float, uint64_t, int64_t, std::string, OwnedFd>;

struct Message {
    uint64_t object = 0;
    Interface interface = Interface::Handshake;
    uint32_t opcode = 0;
    std::vector<Arg> args;
    // A message for an object this end does not know (gone, or never made): not decoded.
    bool unknown_object = false;

    // The argument at `index` as the type its signature gives; a wrong type is a breach of
    // invariant, the decoder having checked the signature.
    uint32_t u32(size_t index) const { return std::get<uint32_t>(args.at(index)); }
    int32_t i32(size_t index) const { return std::get<int32_t>(args.at(index)); }
    float f32(size_t index) const { return std::get<float>(args.at(index)); }
    uint64_t u64(size_t index) const { return std::get<uint64_t>(args.at(index)); }
    const std::string& str(size_t index) const { return std::get<std::string>(args.at(index)); }
    OwnedFd take_fd(size_t index) { return std::move(std::get<OwnedFd>(args.at(index))); }
    bool is(Interface i, uint32_t op) const { return interface == i && opcode == op; }
};

struct Error {
    enum class Kind {
        Protocol,  // the peer sent what the protocol does not allow
        Closed,    // the peer closed its end
        Io,        // reading or writing the socket failed
    };
    Kind kind;
    std::string text;

    static Error protocol(std::string text) { return Error{Kind::Protocol, std::move(text)}; }
};

// "ei_pointer.motion_relative(1.5, -2)": a message in one line, for logs and the test client.
std::string describe(const Message& message, bool is_request);

}  // namespace velmora::eis

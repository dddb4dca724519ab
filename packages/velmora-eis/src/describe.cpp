// One message as one line of text.
#include <cstdio>

#include "velmora/eis/message.hpp"

namespace velmora::eis {

namespace {

std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// Quotes, backslashes and control characters escaped, so that a line stays one line.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            // Only bytes 0 to 31 reach here, so the text is always four characters, such as a
            // newline becoming \x0a, and it fits the eight-byte buffer with its terminator.
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The visitor has one overload per kind of argument that decode_one stores. A descriptor prints
// only as "fd", because its number means nothing to the peer.
struct ArgText {
    std::string operator()(uint32_t v) const { return std::to_string(v); }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(float v) const { return number(v); }
    std::string operator()(uint64_t v) const { return std::to_string(v); }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(const std::string& v) const { return quoted(v); }
    std::string operator()(const OwnedFd&) const { return "fd"; }
};

}  // namespace

// An unknown object has no interface, so only its id can be shown. is_request picks which table
// names the opcode, and an opcode past the table's end prints as a number. For example, opcode 7
// on ei_seat's five events gives "ei_seat.7(...)", and a seat's name event gives
// ei_seat.name("text").
std::string describe(const Message& message, bool is_request) {
    if (message.unknown_object) return "unknown object " + std::to_string(message.object);
    const InterfaceSpec& iface = spec(message.interface);
    const auto table = is_request ? iface.requests : iface.events;
    std::string line(iface.name);
    line += '.';
    line += message.opcode < table.size() ? std::string(table[message.opcode].name) : std::to_string(message.opcode);
    line += '(';
    for (size_t i = 0; i < message.args.size(); ++i) {
        if (i > 0) line += ", ";
        line += std::visit(ArgText{}, message.args[i]);
    }
    line += ')';
    return line;
}

}  // namespace velmora::eis

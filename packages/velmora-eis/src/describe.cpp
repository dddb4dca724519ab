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

struct ArgText {
    std::string operator()(uint32_t v) const { return std::to_string(v); }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(float v) const { return number(v); }
    std::string operator()(uint64_t v) const { return std::to_string(v); }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(const std::string& v) const { return "\"" + v + "\""; }
    std::string operator()(const OwnedFd&) const { return "fd"; }
};

}  // namespace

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

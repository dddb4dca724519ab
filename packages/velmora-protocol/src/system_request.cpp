#include "velmora/protocol/system_request.hpp"

namespace velmora::protocol::system_request {

namespace {

void add_filter(std::string& rule, const char* key, const std::optional<std::string>& value) {
    if (!value) return;
    rule += ',';
    rule += key;
    rule += "='";
    // Inside quotes nothing is special but the closing apostrophe; one is written by closing
    // the quotes, escaping it and opening them again.
    for (char c : *value) {
        if (c == '\'') rule += "'\\''";
        else rule += c;
    }
    rule += '\'';
}

}  // namespace

std::string DbusMatch::rule() const {
    std::string rule = "type='signal'";
    add_filter(rule, "sender", sender);
    add_filter(rule, "path", path);
    add_filter(rule, "interface", interface);
    add_filter(rule, "member", member);
    return rule;
}

}  // namespace velmora::protocol::system_request

namespace velmora::protocol {

VELMORA_VARIANT_MEMBERS_DEFAULT(SystemRequest);
bool SystemRequest::operator==(const SystemRequest&) const = default;

}  // namespace velmora::protocol

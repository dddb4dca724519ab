/*
 * Writes a Defaults map as debug text: braces around permission: setting pairs separated by ", ",
 * with each side written by protocol::append_debug_text. An empty map gives {}.
 */
#include "velmora/launch/site_permissions_json.hpp"

#include "velmora/protocol/debug_text.hpp"

namespace velmora::launch::site_permissions {

void append_debug_text(std::string& out, const Defaults& defaults) {
    out += '{';
    bool first = true;
    for (const auto& [permission, setting] : defaults) {
        if (!first) out += ", ";
        first = false;
        protocol::append_debug_text(out, permission);
        out += ": ";
        protocol::append_debug_text(out, setting);
    }
    out += '}';
}

}  // namespace velmora::launch::site_permissions

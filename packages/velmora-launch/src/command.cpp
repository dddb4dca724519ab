/*
 * Turns a launcher command into the single JSON line sent to the engine's command socket, and
 * parses the engine's reply line back into a typed reply. Before anything is written, every path
 * the command carries must be valid UTF-8. If one is not, `line` yields nothing and the caller
 * reports it as invalid data.
 */
#include "velmora/launch/command_json.hpp"

#include "velmora/protocol/debug_text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch::command {

namespace {

bool text(const std::filesystem::path& path) { return utf8::valid(path.native()); }

bool paths_are_text(const Command& command) {
    if (const auto* c = std::get_if<LoadShell>(&command)) return text(c->root) && text(c->module);
    if (const auto* c = std::get_if<RunApp>(&command)) return text(c->root) && text(c->module);
    if (const auto* c = std::get_if<LoadUnpacked>(&command)) return text(c->directory);
    return true;
}

}  // namespace

std::optional<std::string> line(const Command& command) {
    // A command holding a non-UTF-8 path gets no line at all, rather than one whose text misstates
    // the path.
    if (!paths_are_text(command)) return std::nullopt;
    std::string out;
    json::write(out, command);
    // The newline ends the line that the engine's line reader waits for.
    out += '\n';
    return out;
}

Result<Reply, json::Error> reply(std::string_view text) { return json::read<Reply>(text); }

std::string debug_text(const Reply& reply) { return protocol::debug_text(reply); }


VELMORA_VARIANT_MEMBERS_DEFAULT(Command);

VELMORA_VARIANT_MEMBERS_DEFAULT(Reply);
bool Reply::operator==(const Reply&) const = default;

}  // namespace velmora::launch::command

VELMORA_JSON_INSTANTIATE(velmora::launch::command::Command);
VELMORA_JSON_INSTANTIATE(velmora::launch::command::Reply);

#include "commands.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <functional>
#include <map>

#include "velmora/json.hpp"

namespace velmora_engine {
namespace {

namespace json = velmora::json;

using Reply = json::Object;
using Command = std::function<Reply(EngineState&, const json::Value&)>;

Reply refused(std::string why) { return {{"type", "refused"}, {"why", std::move(why)}}; }

const json::Value* text_field(const json::Value& command, std::string_view key) {
    const json::Value* value = command.find(key);
    return value && value->kind() == json::Value::Kind::String ? value : nullptr;
}

Reply load_shell(EngineState& state, const json::Value& command) {
    const json::Value* root = text_field(command, "root");
    const json::Value* module = text_field(command, "module");
    if (!root || !module) return refused("load_shell takes a root and a module");
    if (!state.has_shell_window()) return refused("this engine has no shell window to load a shell into");
    state.show({root->as_string(), module->as_string()});
    state.record("load_shell", {{"root", root->as_string()}, {"module", module->as_string()}});
    return {{"type", "loaded"}};
}

// Every command the stand-in answers, by its "type".
const std::map<std::string, Command, std::less<>>& commands() {
    static const std::map<std::string, Command, std::less<>> table{
        {"load_shell", load_shell},
    };
    return table;
}

}  // namespace

std::string answer(EngineState& state, std::string_view line) {
    auto command = json::parse(line);
    if (!command || command->kind() != json::Value::Kind::Object) return json::to_string(json::Value(refused("not a command")));
    const json::Value* type = text_field(*command, "type");
    if (!type) return json::to_string(json::Value(refused("a command has a type")));
    state.record("command", {{"line", std::string(line)}});
    auto found = commands().find(type->as_string());
    if (found == commands().end()) return json::to_string(json::Value(refused("unknown command " + type->as_string())));
    return json::to_string(json::Value(found->second(state, *command)));
}

void serve_commands(EngineState& state, int listener) {
    for (;;) {
        Fd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        timeval limit{5, 0};
        ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::string line;
        char buffer[4096];
        while (line.find('\n') == std::string::npos && line.size() < (1u << 20)) {
            const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            line.append(buffer, std::size_t(n));
        }
        if (line.find('\n') == std::string::npos) continue;
        std::string reply = answer(state, std::string_view(line).substr(0, line.find('\n'))) + "\n";
        ::send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    }
}

}  // namespace velmora_engine

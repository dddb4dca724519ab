#include "commands.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "engine_commands.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/launch/line_socket.hpp"

namespace velmora_engine {

std::string answer(EngineState& state, std::string_view line) {
    namespace json = velmora::json;
    state.record("command", {{"line", std::string(line)}});
    auto command = json::parse(line);
    const json::Value* type =
        command && command->kind() == json::Value::Kind::Object ? command->find("type") : nullptr;
    const std::string kind = type && type->kind() == json::Value::Kind::String ? type->as_string() : "";
    if (kind == "open_url" || kind == "run_app") state.record(kind, {{"line", std::string(line)}});

    const bool window = state.has_shell_window();
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> loaded;
    std::string reply = state.with_commands([&](velmora::testing_engine::EngineState& commands) {
        commands.has_shell_window = window;
        commands.shell.reset();
        std::string out = velmora::testing_engine::answer(line, commands);
        loaded = commands.shell;
        return out;
    });
    if (loaded) {
        state.show({loaded->first.native(), loaded->second.native()});
        state.record("load_shell", {{"root", loaded->first.native()}, {"module", loaded->second.native()}});
    }
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
}

void serve_commands(EngineState& state, int listener) {
    namespace line_socket = velmora::launch::line_socket;
    for (;;) {
        Fd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        if (!line_socket::set_timeouts(connection.get(), std::chrono::seconds(5))) continue;
        auto line = line_socket::read_line(connection.get(), std::size_t(1) << 20);
        if (!line || !line->ends_with('\n')) continue;
        line->pop_back();
        (void)line_socket::write_all(connection.get(), answer(state, *line) + "\n");
    }
}

}  // namespace velmora_engine

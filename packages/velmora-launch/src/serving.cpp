#include "velmora/launch/serving.hpp"

#include <thread>

#include "velmora/launch/supervise.hpp"

namespace velmora::launch {

ServedShell serving(Shell first) { return std::make_shared<Guarded<Shell>>(std::move(first)); }

Shell served(const ServedShell& shell) {
    return shell->with([](const Shell& held) { return held; });
}

Result<Unit, CommandError> serve(const Shell& shell, const ServedShell& slot,
                                 const std::function<Result<Unit, CommandError>(const Shell&)>& send,
                                 const GiveUp& give_up, const std::function<void()>& wait) {
    for (;;) {
        auto attempt = slot->with([&](Shell& held) -> Result<Unit, CommandError> {
            auto sent = send(shell);
            if (sent) held = shell;
            return sent;
        });
        if (attempt || !attempt.error().engine_starting() || give_up()) return attempt;
        wait();
    }
}

Result<Unit, std::string> load_the_shell(const std::string& command_socket, const Shell& shell,
                                         const ServedShell& slot, const GiveUp& give_up) {
    auto loaded = serve(
        shell, slot,
        [&](const Shell& wanted) { return load_shell(command_socket, wanted, std::chrono::seconds(5)); }, give_up,
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    if (!loaded) return fail(std::move(loaded.error().message));
    return Unit{};
}

GiveUp while_the_engine_starts(std::chrono::steady_clock::time_point start) {
    return [start] {
        return interrupted() || std::chrono::steady_clock::now() - start > std::chrono::seconds(60);
    };
}

}  // namespace velmora::launch

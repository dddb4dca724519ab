#pragma once
// What the stand-in engine knows while it runs, shared by its threads: the shell it shows,
// whether its shell window exists yet (once its page said hello to a compositor), the
// profile its commands answer from, and its record log.
#include <mutex>
#include <string>

#include "engine_commands.hpp"
#include "record_log.hpp"

namespace velmora_engine {

struct ShownShell {
    std::string root;
    std::string module;
};

class EngineState {
public:
    EngineState(ShownShell shell, RecordLog log) : shell_(std::move(shell)), log_(std::move(log)) {}

    ShownShell shell() {
        std::lock_guard hold(lock_);
        return shell_;
    }
    void show(ShownShell shell) {
        std::lock_guard hold(lock_);
        shell_ = std::move(shell);
    }
    bool has_shell_window() {
        std::lock_guard hold(lock_);
        return window_;
    }
    void window_opened() {
        std::lock_guard hold(lock_);
        window_ = true;
    }
    // Runs `body` on the profile the commands read and change, one command at a time.
    template <class F>
    decltype(auto) with_commands(F&& body) {
        std::lock_guard hold(commands_lock_);
        return body(commands_);
    }
    void record(std::string_view event, velmora::json::Object fields) {
        std::lock_guard hold(lock_);
        log_.write(event, std::move(fields));
    }

private:
    std::mutex lock_;
    ShownShell shell_;
    bool window_ = false;
    RecordLog log_;
    std::mutex commands_lock_;
    velmora::testing_engine::EngineState commands_;
};

}  // namespace velmora_engine

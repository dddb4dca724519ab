#pragma once
// What the stand-in engine knows while it runs, shared by its threads: the shell it shows,
// whether its shell window exists yet (once its page said hello to a compositor), and its
// record log.
#include <mutex>
#include <string>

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
    void record(std::string_view event, velmora::json::Object fields) {
        std::lock_guard hold(lock_);
        log_.write(event, std::move(fields));
    }

private:
    std::mutex lock_;
    ShownShell shell_;
    bool window_ = false;
    RecordLog log_;
};

}  // namespace velmora_engine

#pragma once
// The compositor program on the stand-in engine.
#include <string>

#include "support/running_compositor.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::compositor::testing {

// LD_LIBRARY_PATH=<the stand-in engine library with every entry point>.
inline std::string engine_library_path() {
    return "LD_LIBRARY_PATH=" + stand_in::engine_library_dir(stand_in::EngineLibrary::Full).string();
}

// Starts the compositor on the broker's engine, compositing in software.
inline pid_t start_on_engine(RunningCompositor& compositor, const stand_in::EngineBroker& broker) {
    return compositor.start({"--engine-socket", broker.socket().string(), "--software-compositing", "yes"},
                            {engine_library_path()});
}

}  // namespace velmora::compositor::testing

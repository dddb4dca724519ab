#pragma once
// The joined engine as the pipeline's capturer, borrowed for one call into the casts.
#include "velmora/compositor/casting/captures.hpp"
#include "velmora/compositor/engine/engine_session.hpp"

namespace velmora::compositor::casting {

class EngineCapturer final : public Capturer {
public:
    explicit EngineCapturer(EngineSession& session) : session_(session) {}

    Result<std::uint32_t, std::string> start(std::int64_t display, std::uint32_t width, std::uint32_t height,
                                             std::uint32_t rate) override {
        return session_.start(display, width, height, rate);
    }
    Result<std::uint32_t, std::string> start_browser_window(const std::string& window, std::uint32_t rate) override {
        return session_.start_browser_window(window, rate);
    }
    void resize(std::uint32_t handle, std::uint32_t width, std::uint32_t height) override {
        session_.resize(handle, width, height);
    }
    void stop(std::uint32_t handle) override { session_.stop(handle); }
    void release(std::uint32_t handle, std::uint64_t token) override { session_.release(handle, token); }

private:
    EngineSession& session_;
};

}  // namespace velmora::compositor::casting

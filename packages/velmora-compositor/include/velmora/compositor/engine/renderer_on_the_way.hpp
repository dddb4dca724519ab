#pragma once
// The headless renderer while a thread of its own sets it up. EGL's set-up takes a tenth of a
// second and more on a software rasterizer, and no client waits for it: the device is known
// early, for what start-up decides by it, and whoever needs the renderer itself before it is
// ready waits for it then.
#include <functional>
#include <memory>
#include <optional>

#include "velmora/compositor/engine/dmabuf_import.hpp"
#include "velmora/compositor/loop/channel.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

class RendererOnTheWay {
public:
    struct State;
    explicit RendererOnTheWay(std::shared_ptr<State> state) : state_(std::move(state)) {}

    using Made = Result<std::unique_ptr<Renderer>, ImportError>;
    // Makes the renderer, telling `found` its device as soon as it is chosen.
    using Maker = std::function<Made(const DeviceFound& found)>;

    // Runs `make` on a thread of its own; `done` hears once, when it has ended.
    static std::unique_ptr<RendererOnTheWay> start(Maker make, Sender<Unit> done);

    // The device, waiting only until it is chosen; none when the set-up failed before that.
    std::optional<RendererDevice> device() const;
    // Waits for the set-up to end and takes what it made; called once.
    Made take();

    // Waits, when dropped, until the set-up has ended: a process that exits while the EGL
    // drivers are being set up on the other thread can crash in their exit handlers.
    class EndAwaited {
    public:
        explicit EndAwaited(std::shared_ptr<State> state) : state_(std::move(state)) {}
        EndAwaited(EndAwaited&&) noexcept = default;
        EndAwaited& operator=(EndAwaited&&) noexcept = default;
        ~EndAwaited();

    private:
        std::shared_ptr<State> state_;
    };
    EndAwaited end_awaited() const { return EndAwaited(state_); }


private:
    std::shared_ptr<State> state_;
};

}  // namespace velmora::compositor

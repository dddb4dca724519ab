/*
 * Tracks per-window frame state and the buffers handed to the engine, and returns those buffers to
 * their owners. A release either drops a client buffer reference or marks an upload idle, and
 * take_back logs why a buffer came back before doing so. When a client destroys a buffer, its
 * imports are forgotten, the engine is told to drop each copy, and any waiting frame built on it
 * is discarded. forget tears down every piece of state kept for a window and then tells the host
 * it closed.
 */
#include "velmora/compositor/engine/frames.hpp"

#include <chrono>

#include "velmora/compositor/casting/streams.hpp"
#include "velmora/compositor/engine/engine_imports.hpp"
#include "velmora/compositor/engine/renderer_on_the_way.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* pump_target = "velmora_compositor::engine_pump";

}  // namespace

Frames::Frames(EventLoop& loop_, std::unique_ptr<Desk> desk_)
    : loop(loop_), desk(std::move(desk_)), time_base(std::chrono::steady_clock::now()) {}

Frames::~Frames() = default;

// Milliseconds since the Frames was built, truncated to 32 bits, so the value wraps after about
// 49.7 days; a call 1500 ms after construction gives 1500.
std::uint32_t Frames::time_ms(Instant now) const {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - time_base).count();
    return static_cast<std::uint32_t>(since);
}

bool Frames::engine_reports_frames() const { return engine && engine->engine.has("velmora_engine_reports_frames"); }

// Both checks need an engine session, and sync also needs the session to have joined, not just the
// capability.
bool Frames::engine_syncs_frames() const {
    return engine && engine->joined() && engine->engine.has("velmora_surface_sync");
}

void give_back(Frames& frames, Release release) {
    // The submitted variant is either a client buffer, which is released directly, or an upload
    // id, whose upload is marked idle.
    if (auto* buffer = std::get_if<BufferRef>(&release.submitted)) {
        (*buffer)->release();
        return;
    }
    frames.uploads.set_idle(std::get<UploadId>(release.submitted));
}

void take_back(Frames& frames, Release release) {
    switch (release.reason) {
        case Reason::Released:
            break;
        case Reason::Orphaned:
            log::debug(pump_target, "a held buffer came back because its window went away");
            break;
        case Reason::Overdue: {
            std::optional<std::string> app;
            // Without an engine session the surface cannot be mapped to an app, so the message
            // without app_id is logged.
            if (frames.engine) app = frames.engine->surfaces.app_of(release.surface);
            if (app) {
                log::error(pump_target,
                           "the engine never released a client buffer; taking it back so the client can draw. "
                           "Something in viz is holding a dmabuf it has finished with",
                           {log::Field::text("app_id", *app)});
            } else {
                log::error(pump_target,
                           "the engine never released a buffer belonging to a window that has since gone; taking it "
                           "back");
            }
            break;
        }
    }
    give_back(frames, std::move(release));
}

void a_buffer_was_destroyed(Frames& frames, const ClientBuffer& buffer) {
    if (!frames.engine) return;
    EngineSession& session = *frames.engine;
    // Imports are keyed by the client buffer's address, and the same key selects the waiting
    // frames that are dropped below.
    const ImportKey key(&buffer);
    Imports::Forgotten forgotten = session.imports.forget(key);
    using Destroy = void(c_abi::Handle*, std::uint32_t, std::uint64_t);
    auto destroy = session.engine.symbol<Destroy>("velmora_buffer_destroy");
    bool held = false;
    for (const auto& [surface, engine_buffer] : forgotten.buffers) {
        // The engine is called only when it exports the destroy symbol and the session has joined.
        // The held-buffer bookkeeping below runs either way.
        if (destroy && session.joined()) (*destroy.value())(session.engine.handle(), surface, engine_buffer);
        // The release call sits before the `||` so that it runs for every forgotten buffer, even
        // after held is already true.
        held = session.held_buffers.release(surface, engine_buffer).has_value() || held;
    }
    session.waiting.take_where([&](const Frame& frame) { return key_of(frame.submitted) == key; });
    if (held)
        log::debug("velmora_compositor::surface_commit", "a buffer the engine still held was destroyed by its client");
}

void forget(Frames& frames, const std::string& app_id) {
    std::vector<Release> releases;
    if (frames.engine) releases = frames.engine->window_gone(app_id);
    // Releases are given back before uploads.forget, since give_back may mark one of this window's
    // uploads idle.
    for (Release& release : releases) give_back(frames, std::move(release));
    frames.uploads.forget(app_id);
    frames.textures.erase(app_id);

    frames.shown.erase(app_id);
    frames.held_frames.held.erase(app_id);
    frames.suspended.erase(app_id);
    frames.desk->window_forgotten(app_id);
    // Frame callbacks still pending for the window are answered with the current time rather than
    // dropped.
    frames.frame_callbacks.take_window(app_id).answer(frames.time_ms());

    frames.blank_warned.forget(app_id);
    frames.probes.first_frames.forget(app_id);
    frames.presentations.forget(app_id);
    if (frames.streams) frames.streams->forget_window(app_id);

    log::debug("velmora_compositor::windows", "gone -> Host::app_closed", {log::Field::text("app_id", app_id)});
    // The host messages produced by closing the window are sent in the order closed returns them.
    for (protocol::HostMessage& message : frames.desk->closed(app_id)) frames.desk->tell(std::move(message));
}

}  // namespace velmora::compositor

/*
 * Drives the engine connection from the event loop. When its descriptor is readable,
 * pump_the_engine dispatches the library, takes the events its callbacks queued, and handles them
 * in two passes. The first pass does the bookkeeping later steps rely on: it marks surfaces
 * configured, takes back released buffers and settles imports, then returns overdue buffers and
 * starts waiting for frame reports. The second pass hands configures, copies, displays, captures,
 * frame completions and presentations to the desk. rejoin_the_engine reconnects after a disconnect
 * or a change of owner, rebuilds the frames the old engine held, and watches the new descriptor.
 */
#include "velmora/compositor/engine/engine_pump.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/engine/frame_pacing.hpp"
#include "velmora/compositor/engine/spike_probes.hpp"
#include "velmora/compositor/engine/thread_priority.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* engine_pump_target = "velmora_compositor::engine_pump";

// The size a client is asked for: the engine's pixels over the scale, rounded, at least 1.
std::uint32_t logical(std::int32_t pixels, double scale) {
    // pixels is read as unsigned before dividing, and the clamp keeps the cast to uint32 defined.
    // For 1920 pixels at scale 1.5 the size is 1280; for 1 pixel at scale 3, 0.33 rounds to 0 and
    // is raised to 1.
    const double size = std::round(static_cast<double>(static_cast<std::uint32_t>(pixels)) / scale);
    const double clamped = std::clamp(size, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    const auto value = static_cast<std::uint32_t>(clamped);
    return value == 0 ? 1 : value;
}

// Moves the window's held frame, if any, into its queue under the frame's number.
void wait_for_the_report(Frames& frames, const std::string& app_id, std::uint64_t frame) {
    // frame_shown runs first, and then any held callbacks wait under this frame number until that
    // frame's FrameDone or Presented arrives.
    frame_shown(frames, app_id);
    if (auto held = frames.frame_callbacks.take_held(app_id)) {
        frames.frame_callbacks.wait(app_id, frame, std::move(held->callbacks), std::move(held->feedbacks), held->since);
    }
}

// Settles one import answer, copying the record out before it is erased. An import nobody wants
// any more has its engine buffer destroyed, if there is a buffer and a connection to destroy it
// on. Otherwise a successful import is filed under its surface and key, and the frame parked for
// that surface is shown only if it waits on this same key; a frame parked for another key stays
// parked.
void on_imported(Frames& frames, const event::Imported& imported, Instant started,
                 std::vector<Release>& releases, std::vector<std::pair<std::string, std::uint64_t>>& shown) {
    EngineSession& session = *frames.engine;
    auto entry = session.imports.importing.find(imported.ticket);
    if (entry == session.imports.importing.end()) {
        log::error(engine_pump_target, "the engine answered an import it was never asked for, so the answer is dropped",
                   {log::Field::plain("ticket", imported.ticket)});
        return;
    }
    const Importing importing = entry->second;
    session.imports.importing.erase(entry);
    if (!importing.wanted) {
        if (imported.buffer && session.joined()) {
            using Destroy = void(c_abi::Handle*, std::uint32_t, std::uint64_t);
            if (auto destroy = session.engine.symbol<Destroy>("velmora_buffer_destroy"))
                (*destroy.value())(session.engine.handle(), importing.surface, *imported.buffer);
        }
        return;
    }
    if (imported.buffer) session.imports.done.insert_or_assign({importing.surface, importing.key}, *imported.buffer);
    auto parked = session.imports.parked.find(importing.surface);
    if (parked == session.imports.parked.end() || parked->second.first != importing.key) return;
    Frame frame = std::move(parked->second.second);
    session.imports.parked.erase(parked);
    // A refusal gives the parked frame back to its client as orphaned.
    if (!imported.buffer) {
        EngineSession::say_it_was_refused(frame);
        releases.push_back(Release{std::move(frame.submitted), importing.surface, Reason::Orphaned});
        return;
    }
    auto app = session.surfaces.app_of(importing.surface);
    if (!app) {
        // Forgetting a window takes its parked frames; one left here is given back.
        log::error(engine_pump_target, "a frame was parked for a surface no window has, so it is given back",
                   {log::Field::plain("surface", importing.surface)});
        releases.push_back(Release{std::move(frame.submitted), importing.surface, Reason::Orphaned});
        return;
    }
    // The shown frame's number is only collected here, so its callbacks start waiting after the
    // batch's releases have been taken back.
    const std::uint64_t number = session.show(*app, importing.surface, *imported.buffer, frame.placement,
                                              std::move(frame.submitted), std::move(frame.fence), DamageBox{}, started);
    shown.emplace_back(*app, number);
}

// A frame that arrived before the surface's first configure is put up now. Whatever comes of it,
// an older frame or a refused frame goes back to the client as orphaned.
void on_configure(Frames& frames, const event::Configure& configure) {
    EngineSession& session = *frames.engine;
    auto app = session.surfaces.app_of(configure.surface);
    if (!app) return;
    const Instant now = std::chrono::steady_clock::now();
    if (auto waiting = session.waiting.frames.find(configure.surface); waiting != session.waiting.frames.end()) {
        Frame frame = std::move(waiting->second);
        session.waiting.frames.erase(waiting);
        PutUp put = session.put_up(*app, configure.surface, std::move(frame), DamageBox{}, now);
        if (auto* shown = std::get_if<PutUp::Shown>(&put.outcome)) {
            // A frame that waited for the first configure was never parked on an import, so
            // nothing older comes back; should it, it is given back all the same.
            if (shown->older) give_back(frames, Release{std::move(*shown->older), configure.surface, Reason::Orphaned});
            wait_for_the_report(frames, *app, shown->frame);
        } else if (auto* importing = std::get_if<PutUp::Importing>(&put.outcome)) {
            if (importing->older)
                give_back(frames, Release{std::move(*importing->older), configure.surface, Reason::Orphaned});
        } else {
            auto& refused = std::get<PutUp::Refused>(put.outcome);
            log::warn(engine_pump_target, "the engine would not take the frame that waited for this window",
                      {log::Field::text("app_id", *app)});
            give_back(frames, Release{std::move(refused.frame.submitted), configure.surface, Reason::Orphaned});
        }
    }
    // The engine's own scale takes precedence over the desk's output scale. A scale that is not
    // finite or not positive leaves the raw pixel sizes as they came.
    const double scale = configure.scale.value_or(frames.desk->output_scale());
    std::uint32_t width = static_cast<std::uint32_t>(configure.width);
    std::uint32_t height = static_cast<std::uint32_t>(configure.height);
    if (std::isfinite(scale) && scale > 0) {
        width = logical(configure.width, scale);
        height = logical(configure.height, scale);
    }
    frames.desk->configured(*app, width, height, configure);
}

void on_presented(Frames& frames, const event::Presented& presented) {
    auto app = frames.engine->surfaces.app_of(presented.surface);
    if (!app) return;
    // Callbacks waiting on this frame are taken before the report is passed to the desk.
    auto waiting = frames.frame_callbacks.take_presented(*app, presented.frame);
    frames.frame_callbacks.drop_reported(*app);
    frames.desk->presented(*app, presented.frame, presented.shown, std::move(waiting));
    // A discarded frame was never on screen, so the shell keeps waiting.
    if (presented.shown && frames.presentations.presented(*app, presented.frame))
        frames.desk->tell(protocol::HostMessage(protocol::HostMessage::AppPresented{*app}));
}

void on_frame_done(Frames& frames, const event::FrameDone& done) {
    auto app = frames.engine->surfaces.app_of(done.surface);
    if (!app) return;
    // The window's callbacks for this frame are answered with the current time in milliseconds.
    CallbackList callbacks = frames.frame_callbacks.done(*app, done.frame);
    frames.frame_callbacks.drop_reported(*app);
    send_frames(std::move(callbacks), frames.time_ms());
}

}  // namespace

// The callback holds frames by reference, so frames must outlive the returned registration. Each
// readiness pumps the engine and then rearms the hold deadline, because the pump may have changed
// which buffers are held.
Result<Registration, std::string> poll_the_engine(Frames& frames, int fd) {
    // The loop watches a duplicate of the descriptor, level-triggered.
    auto inserted = frames.loop.insert_fd(fd, [&frames](Readiness) -> Handled {
        pump_the_engine(frames);
        arm_the_hold_deadline(frames);
        return Unit{};
    });
    if (!inserted) return fail(inserted.error().message());
    return std::move(inserted).value();
}

void pump_the_engine(Frames& frames) {
    // Nothing happens without a joined session. started is taken before dispatch and is passed on
    // as the time shown frames began.
    if (!frames.engine || !frames.engine->joined()) return;
    EngineSession& session = *frames.engine;
    const Instant started = std::chrono::steady_clock::now();
    {
        auto dispatch = session.engine.symbol<void(c_abi::Handle*)>("velmora_engine_dispatch");
        // open refuses any library without velmora_engine_dispatch, so a failed lookup here is an
        // invariant failure.
        check(dispatch.ok(), "the library was checked at load");
        (*dispatch.value())(session.engine.handle());
    }
    // Every callback from this dispatch has run by now, so the batch is complete.
    std::vector<Event> events = session.engine.take_events();

    std::vector<Release> releases;
    std::vector<std::pair<std::string, std::uint64_t>> shown;
    // First pass: the bookkeeping the second pass depends on, such as which surfaces have been
    // configured.
    for (const Event& event : events) {
        if (const auto* configure = std::get_if<event::Configure>(&event)) {
            session.surfaces.configured.insert(configure->surface);
        } else if (const auto* released = std::get_if<event::Released>(&event)) {
            if (auto submitted = session.held_buffers.release(released->surface, released->buffer))
                releases.push_back(Release{std::move(*submitted), released->surface, Reason::Released});
        } else if (const auto* imported = std::get_if<event::Imported>(&event)) {
            on_imported(frames, *imported, started, releases, shown);
        }
    }
    // Buffers held past their hold time join the engine's own releases, and then all of them go
    // back to their clients.
    for (Release& release : session.overdue(std::chrono::steady_clock::now())) releases.push_back(std::move(release));
    for (Release& release : releases) take_back(frames, std::move(release));
    // Shown frames start waiting only once every release is done.
    for (const auto& [app, number] : shown) wait_for_the_report(frames, app, number);

    // Second pass: the events go to the desk in the order the engine sent them.
    for (Event& event : events) {
        // A handler may have lost the session's connection; the rest of the batch is moot.
        if (!frames.engine) return;
        if (auto* configure = std::get_if<event::Configure>(&event)) {
            on_configure(frames, *configure);
        } else if (auto* copied = std::get_if<event::Copied>(&event)) {
            frames.desk->copied(std::move(*copied));
        } else if (auto* displays = std::get_if<event::Displays>(&event)) {
            // The new display list replaces the old one entirely, and the pointer bindings are
            // recomputed against it before the desk hears of the change.
            frames.engine_displays = std::move(displays->displays);
            bind_the_pointers(frames);
            frames.desk->displays_changed();
        } else if (auto* captured = std::get_if<event::Captured>(&event)) {
            frames.desk->captured(std::move(*captured));
        } else if (const auto* ended = std::get_if<event::CaptureEnded>(&event)) {
            frames.desk->capture_ended(ended->capture);
        } else if (const auto* done = std::get_if<event::FrameDone>(&event)) {
            on_frame_done(frames, *done);
        } else if (const auto* presented = std::get_if<event::Presented>(&event)) {
            on_presented(frames, *presented);
        } else if (std::holds_alternative<event::Disconnected>(event)) {
            log::warn(engine_pump_target, "the engine this desktop was drawing through went away");
            // Only a flag is set here; rejoin_the_engine does the reconnecting later.
            frames.engine_went_away = true;
        }
    }
}

void bind_the_pointers(Frames& frames) {
    if (!frames.engine) return;
    frames.engine->configure_pointers(frames.desk->pointer_bindings(frames.engine_displays));
}

namespace {

// A frame's content made again from what the engine held, for the new engine.
std::optional<FrameContent> rebuilt(Frames& frames, const Submitted& submitted) {
    // Returns nothing when the desk no longer has the committed buffer or the upload is gone, so
    // that frame has no content to rebuild. A memory upload is described by its mapping's
    // descriptor, size, stride and format.
    if (const auto* buffer = std::get_if<BufferRef>(&submitted)) {
        DmabufRef dmabuf = frames.desk->committed_dmabuf(**buffer);
        if (!dmabuf) return std::nullopt;
        return FrameContent(descriptor_from(*dmabuf));
    }
    const Upload* upload = frames.uploads.get(std::get<UploadId>(submitted));
    if (upload == nullptr) return std::nullopt;
    if (const auto* gpu = std::get_if<DmabufRef>(upload)) return FrameContent(descriptor_from(**gpu));
    const Mapping& mapping = *std::get<std::unique_ptr<Mapping>>(*upload);
    return FrameContent(
        c_abi::MemoryFrame{mapping.fd(), mapping.width, mapping.height, mapping.stride(), mapping.fourcc});
}

}  // namespace

// served_by is updated only when an owner is given. A rejoin happens when the engine disconnected,
// or when the old and new owners are both known and differ: 100 then 200 rejoins, 100 then 100
// does not, and unknown then 200 only records 200. The disconnect flag is cleared even when there
// is no session.
void rejoin_the_engine(Frames& frames, std::optional<std::int32_t> owner_pid) {
    const std::optional<std::int32_t> before = frames.served_by;
    if (owner_pid) frames.served_by = owner_pid;
    bool again = false;
    if (frames.engine_went_away) {
        frames.engine_went_away = false;
        again = true;
    } else {
        again = before && owner_pid && *before != *owner_pid;
    }
    if (!again || !frames.engine) return;

    if (owner_pid) {
        log::warn(engine_pump_target, "the engine this desktop was drawing through has been replaced; rejoining it",
                  {log::Field::plain("served_by", *owner_pid)});
    } else {
        log::warn(engine_pump_target, "the engine this desktop was drawing through has been replaced; rejoining it");
    }
    // The desk is told first, and every waiting frame callback is answered now, so no client waits
    // on a report from the old engine.
    frames.desk->lose_the_engine();
    frames.frame_callbacks.take_all().answer(frames.time_ms());

    const Instant now = std::chrono::steady_clock::now();
    // Each frame the old engine held is rebuilt for the new one through rebuilt.
    Reconnected reconnected =
        frames.engine->reconnect(now, [&frames](const Submitted& submitted) { return rebuilt(frames, submitted); });

    if (!reconnected.failure) {
        thread_priority::raise_the_engine_thread();
        // The watch is replaced rather than kept, because the new connection has its own
        // descriptor.
        frames.engine_watch.reset();
        auto watched = poll_the_engine(frames, frames.engine->fd());
        if (watched) {
            frames.engine_watch.emplace(std::move(watched).value());
        } else {
            log::error(engine_pump_target,
                       "the engine's fd could not be watched, so nothing it says will be heard; this desktop is still "
                       "serving its clients and has to be restarted to draw",
                       {log::Field::plain("err", watched.error())});
        }
        // Shown frames and presentation records from the old engine mean nothing to the new one.
        frames.shown.clear();
        frames.presentations.clear();
        frames.desk->restate_to_the_engine();
        log::info(engine_pump_target, "rejoined the engine and restated this desktop to it",
                  {log::Field::plain("shown", reconnected.shown.size()),
                   log::Field::plain("blank", reconnected.blank.size()),
                   log::Field::plain("returned", reconnected.returned.size())});
    } else {
        // The old connection's descriptor would wake the loop for nothing, or for ever: its
        // watch goes, and without a connection no engine call is made until a later rejoin.
        frames.engine_watch.reset();
        log::error(engine_pump_target,
                   "there is a new engine at the broker socket and this compositor could not join it; every window on "
                   "this desktop will be blank until one it can join arrives",
                   {log::Field::plain("err", reconnected.failure->message())});
    }
    // Blank windows are logged and returned buffers given back whether or not the join succeeded.
    for (const std::string& app : reconnected.blank) {
        log::error(engine_pump_target,
                   "this window's last frame could not be put back on the new engine, so it is on the page with "
                   "nothing in it until its client draws again",
                   {log::Field::text("app_id", app)});
    }
    for (Release& release : reconnected.returned) give_back(frames, std::move(release));
}

}  // namespace velmora::compositor

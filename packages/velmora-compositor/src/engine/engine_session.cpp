/*
 * Drives a dynamically loaded compositor engine library through its C ABI, looking up entry points
 * by name where each call is made. EngineSession maps each app id to an engine surface, imports a
 * frame's buffer once per surface and buffer key, and shows it, falling back through older submit
 * entry points when newer ones are absent. Frames for surfaces not yet configured wait in
 * waiting.frames, and background dmabuf imports park their frame per surface under a ticket.
 * Submitted values come back to the caller through a Submission's older slot or as Releases tagged
 * Overdue or Orphaned. reconnect rejoins the broker, recreates surfaces under new ids and
 * resubmits the frames the caller can rebuild.
 */
#include "velmora/compositor/engine/engine_session.hpp"

#include <cstring>
#include <limits>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

// Log target for session-level events such as refused imports and missing frame sinks.
constexpr const char* engine_session_target = "velmora_compositor::engine_session";
// Log target shared by capture calls, submit fallbacks and the pixel probes.
constexpr const char* submit_target = "velmora_compositor::engine";

using Handle = c_abi::Handle;

// Every value a frame's Submitted may hold, for a Release.
Release orphaned(std::uint32_t surface, Submitted submitted) {
    // The surface recorded is the one the buffer was held on, which after a reconnect is the old,
    // no longer valid id.
    return Release{std::move(submitted), surface, Reason::Orphaned};
}

}  // namespace

// Linear scan over every app; when two apps share a surface id, the first in map order wins, and
// an unknown surface gives nullopt.
std::optional<std::string> Surfaces::app_of(std::uint32_t surface) const {
    for (const auto& [app, id] : by_app)
        if (id == surface) return app;
    return std::nullopt;
}

// Takes ownership of an already joined engine; the socket path is kept so reconnect can join the
// same broker again.
EngineSession::EngineSession(Engine engine_, std::string broker_socket_)
    : engine(std::move(engine_)), broker_socket(std::move(broker_socket_)) {}

// Uses the default engine_library path; see load_library for the order of steps.
Result<EngineSession, EngineError> EngineSession::load(const std::string& broker_socket) {
    return load_library(engine_library, broker_socket);
}

// Opens the library and joins the broker before a session exists, so a failure at either step
// returns its EngineError and no half-joined session is ever built.
Result<EngineSession, EngineError> EngineSession::load_library(const std::string& library,
                                                               const std::string& broker_socket) {
    auto opened = Engine::open(library);
    if (!opened) return fail(std::move(opened).error());
    Engine engine = std::move(opened).value();
    if (auto joined = engine.join(broker_socket); !joined) return fail(std::move(joined).error());
    return EngineSession(std::move(engine), broker_socket);
}

// Treats a missing fd entry point as a broken invariant and fails the check instead of returning
// an error, unlike the configure calls, which just skip.
int EngineSession::fd() const {
    auto entry = engine.symbol<int(Handle*)>("velmora_engine_fd");
    check(entry.ok(), "the library was checked at load");
    return (*entry.value())(engine.handle());
}

// Does nothing when the session is not joined or the library lacks the entry point, so display
// changes made while disconnected are not replayed here.
void EngineSession::configure_displays(const std::vector<ConnectorState>& states) {
    if (!joined()) return;
    auto entry = engine.symbol<void(Handle*, const c_abi::DisplayConfiguration*, std::uint32_t)>(
        "velmora_displays_configure");
    if (!entry) return;
    std::vector<c_abi::DisplayConfiguration> records;
    for (const ConnectorState& state : states) {
        // Booleans cross the ABI as 0 or 1, and position and size stay 0 unless a rect is laid
        // out.
        c_abi::DisplayConfiguration record{.id = state.id,
                                           .first_flag = state.first_flag ? 1u : 0u,
                                           .value = {},
                                           .second_flag = state.second_flag ? 1u : 0u,
                                           .scale = state.scale,
                                           .x = 0,
                                           .y = 0,
                                           .width = 0,
                                           .height = 0};
        // Copies exactly the size of the C record's value array from state.value, so the source
        // must hold at least that many bytes.
        std::memcpy(record.value, state.value.data(), sizeof record.value);
        if (state.rect) {
            // The C record holds signed sizes; a width of 3840 passes unchanged, while one of
            // 2147483648 exceeds the int32_t maximum and fails the check before the cast could
            // wrap it negative.
            constexpr auto limit = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
            check(state.rect->width <= limit && state.rect->height <= limit, "a laid-out desktop fits an int32_t");
            record.x = state.rect->x;
            record.y = state.rect->y;
            record.width = static_cast<std::int32_t>(state.rect->width);
            record.height = static_cast<std::int32_t>(state.rect->height);
        }
        // Records are kept in the order of states, and the count passed below is narrowed to 32
        // bits.
        records.push_back(record);
    }
    // An empty list still passes a pointer the library may hold without reading.
    static const c_abi::DisplayConfiguration none{};
    (*entry.value())(engine.handle(), records.empty() ? &none : records.data(),
                     static_cast<std::uint32_t>(records.size()));
}

// Same skip rules as configure_displays: no call when not joined or the entry point is absent.
void EngineSession::configure_pointers(const std::vector<PointerBinding>& bindings) {
    if (!joined()) return;
    auto entry = engine.symbol<void(Handle*, const c_abi::Pointer*, std::uint32_t)>("velmora_pointers_configure");
    if (!entry) return;
    std::vector<c_abi::Pointer> records;
    for (const PointerBinding& binding : bindings) {
        // An embedded nul would make c_str() cut the device name short at the engine, so such a
        // binding fails the check.
        check(binding.device.find('\0') == std::string::npos, "input.pointers refuses a device with a nul");
        // The record borrows the binding's string storage, so these pointers stay valid only while
        // the caller's bindings vector is untouched, which holds for the duration of this call.
        records.push_back(c_abi::Pointer{binding.device.c_str(), binding.display});
    }
    // Same reason as the static record in configure_displays: an empty list still passes a
    // non-null pointer with a count of zero.
    static const c_abi::Pointer none{};
    (*entry.value())(engine.handle(), records.empty() ? &none : records.data(),
                     static_cast<std::uint32_t>(records.size()));
}

// Logs why an import was refused, naming the format fields that matter for each kind of frame
// content.
void EngineSession::say_it_was_refused(const Frame& frame) {
    if (const auto* memory = std::get_if<c_abi::MemoryFrame>(&frame.content)) {
        log::error(engine_session_target,
                   "the browser refused this window in shared memory; it takes one only while it composites on the CPU",
                   {log::Field::plain("fourcc", memory->fourcc)});
        return;
    }
    // Any content that is not shared memory is read as a dmabuf here.
    const auto& dmabuf = std::get<DmabufDescriptor>(frame.content);
    log::error(engine_session_target, "the browser refused this dmabuf",
               {log::Field::plain("fourcc", dmabuf.fourcc), log::Field::plain("modifier", dmabuf.modifier)});
}

// Tags each surface and Submitted pair with one shared reason, keeping the input order.
std::vector<Release> EngineSession::returned(std::vector<std::pair<std::uint32_t, Submitted>> buffers, Reason reason) {
    std::vector<Release> out;
    out.reserve(buffers.size());
    for (auto& [surface, submitted] : buffers) out.push_back(Release{std::move(submitted), surface, reason});
    return out;
}

// Starts a display capture; the library reports failure with a capture id of 0, so a valid id is
// never 0.
Result<std::uint32_t, std::string> EngineSession::start(std::int64_t display, std::uint32_t width,
                                                        std::uint32_t height, std::uint32_t rate) {
    // A session that is not joined reports the same no-capture message as a refused start.
    if (!joined()) return fail(EngineError::no_capture(display).message());
    auto entry = engine.symbol<std::uint32_t(Handle*, std::int64_t, std::uint32_t, std::uint32_t, std::uint32_t)>(
        "velmora_display_capture_start");
    if (!entry) return fail(entry.error().message());
    const std::uint32_t capture = (*entry.value())(engine.handle(), display, width, height, rate);
    if (capture == 0) return fail(EngineError::no_capture(display).message());
    return capture;
}

// The entry point is looked up first, so a library lacking it reports that error even when the
// session is not joined.
Result<std::uint32_t, std::string> EngineSession::start_browser_window(const std::string& window, std::uint32_t rate) {
    auto entry = engine.symbol<std::uint32_t(Handle*, const char*, std::uint32_t)>(
        "velmora_browser_window_capture_start");
    if (!entry) return fail(entry.error().message());
    const std::string refused = EngineError::no_browser_window_capture(window).message();
    // Not joined and a window name holding a nul (which c_str() would truncate) both give the same
    // refusal message as the engine returning 0.
    if (!joined() || window.find('\0') != std::string::npos) return fail(refused);
    const std::uint32_t capture = (*entry.value())(engine.handle(), window.c_str(), rate);
    if (capture == 0) return fail(refused);
    return capture;
}

namespace {

// A capture call the library promises once it has started a capture; a library that breaks
// that promise is told about in the log and the call is skipped.
template <class F, class... Args>
void promised(const Engine& engine, const char* name, const char* guarantee, Args... args) {
    // With no engine handle the call is skipped silently; only a missing entry point is logged.
    if (engine.handle() == nullptr) return;
    auto entry = engine.symbol<F>(name);
    if (!entry) {
        log::error(submit_target, "the engine library broke a promise, so the call is skipped",
                   {log::Field::plain("guarantee", guarantee), log::Field::plain("err", entry.error().message())});
        return;
    }
    (*entry.value())(engine.handle(), args...);
}

}  // namespace

// Fire and forget: a missing entry point is logged by promised and the caller learns nothing.
void EngineSession::resize(std::uint32_t capture, std::uint32_t width, std::uint32_t height) {
    promised<void(Handle*, std::uint32_t, std::uint32_t, std::uint32_t)>(
        engine, "velmora_display_capture_resize", "an engine that started a capture can resize it", capture, width,
        height);
}

// Same as resize; the capture id is whatever start returned.
void EngineSession::stop(std::uint32_t capture) {
    promised<void(Handle*, std::uint32_t)>(engine, "velmora_display_capture_stop",
                                           "an engine that started a capture can stop it", capture);
}

// Hands a captured frame back to the engine; frame is the engine's own frame number for that
// capture.
void EngineSession::release(std::uint32_t capture, std::uint64_t frame) {
    promised<void(Handle*, std::uint32_t, std::uint64_t)>(engine, "velmora_captured_frame_release",
                                                          "an engine that sent a frame can take it back", capture,
                                                          frame);
}

// A cached surface is returned even while disconnected; only a new app needs a live connection.
std::optional<std::uint32_t> EngineSession::surface_for(const std::string& app_id) {
    if (auto found = surfaces.by_app.find(app_id); found != surfaces.by_app.end()) return found->second;
    // Without a connection no engine call is made; a later rejoin creates the surface.
    if (!joined()) return std::nullopt;
    // Creation fails on a nul in the app id, a missing entry point, or the engine returning
    // surface 0.
    auto created = [&]() -> Result<std::uint32_t, EngineError> {
        if (app_id.find('\0') != std::string::npos) return fail(EngineError::path(nul_error(app_id)));
        auto entry = engine.symbol<std::uint32_t(Handle*, const char*)>("velmora_surface_create");
        if (!entry) return fail(std::move(entry).error());
        const std::uint32_t surface = (*entry.value())(engine.handle(), app_id.c_str());
        if (surface == 0) return fail(EngineError::no_frame_sink(app_id));
        return surface;
    }();
    // A failed creation is not cached, so the next frame for this app tries again.
    if (!created) {
        log::error(engine_session_target, "no frame sink for this app; it will not be shown",
                   {log::Field::text("app_id", app_id), log::Field::plain("err", created.error().message())});
        return std::nullopt;
    }
    log::debug(engine_session_target, "the browser brokered a frame sink",
               {log::Field::text("app_id", app_id), log::Field::plain("surface", created.value())});
    // Cached only on success; reconnect clears by_app and calls this again, so apps get fresh ids.
    surfaces.by_app.insert_or_assign(app_id, created.value());
    return created.value();
}

// Builds a Frame from the caller's parts and either shows it at once, queues it, or reports
// nothing shown.
Submission EngineSession::submit(const std::string& app_id, Submitted submitted, FrameContent content,
                                 Placement placement, DamageBox damage, OwnedFd fence, Instant now) {
    const auto surface = surface_for(app_id);
    // No surface means nothing is shown; the default Submission carries no older value.
    if (!surface) return Submission{};
    Frame frame{std::move(content), std::move(submitted), placement, std::move(fence)};
    // Only configured surfaces import and show; others keep their newest frame in waiting.frames.
    if (surfaces.configured.contains(*surface)) {
        PutUp put = put_up(app_id, *surface, std::move(frame), damage, now);
        if (auto* shown = std::get_if<PutUp::Shown>(&put.outcome))
            return Submission{Submission::Kind::ShownNow, shown->frame, std::move(shown->older)};
        if (auto* importing = std::get_if<PutUp::Importing>(&put.outcome))
            return Submission{Submission::Kind::Queued, 0, std::move(importing->older)};
        return Submission{};
    }
    // At most one frame waits per surface: a newer one replaces it, and the replaced Submitted
    // goes back to the caller as older.
    Submission queued{Submission::Kind::Queued, 0, std::nullopt};
    if (auto before = waiting.frames.find(*surface); before != waiting.frames.end()) {
        queued.older = std::move(before->second.submitted);
        waiting.frames.erase(before);
    }
    waiting.frames.emplace(*surface, std::move(frame));
    return queued;
}

// Imports the frame's buffer once per surface and key, reusing the buffer id on later frames with
// the same key, then shows it or parks it behind a background import.
PutUp EngineSession::put_up(const std::string& app_id, std::uint32_t surface, Frame frame, DamageBox damage,
                            Instant now) {
    // The key identifies the caller's buffer, so a buffer seen again on the same surface skips a
    // second import.
    const ImportKey key = key_of(frame.submitted);
    // Showing supersedes any frame parked for this surface, so that parked Submitted is returned
    // as older.
    const auto show_imported = [&](std::uint64_t buffer) {
        std::optional<Submitted> older;
        if (auto parked = imports.parked.find(surface); parked != imports.parked.end()) {
            older = std::move(parked->second.second.submitted);
            imports.parked.erase(parked);
        }
        const std::uint64_t number = show(app_id, surface, buffer, frame.placement, std::move(frame.submitted),
                                          std::move(frame.fence), damage, now);
        return PutUp{PutUp::Shown{number, std::move(older)}};
    };
    // A cached import is shown without checking joined; submit_now and show skip the engine call
    // when there is no handle.
    if (auto done = imports.done.find({surface, key}); done != imports.done.end()) return show_imported(done->second);
    if (!joined()) return PutUp{PutUp::Refused{std::move(frame)}};

    if (const auto* memory = std::get_if<c_abi::MemoryFrame>(&frame.content)) {
        auto entry = engine.symbol<std::uint64_t(Handle*, std::uint32_t, const c_abi::MemoryFrame*)>(
            "velmora_surface_import_shm");
        // A missing shared-memory entry point is treated like the engine returning 0: the frame is
        // refused.
        const std::uint64_t buffer = entry ? (*entry.value())(engine.handle(), surface, memory) : 0;
        if (buffer == 0) {
            say_it_was_refused(frame);
            return PutUp{PutUp::Refused{std::move(frame)}};
        }
        // Cache the buffer id so the next frame with this key reuses it.
        imports.done.insert_or_assign({surface, key}, buffer);
        return show_imported(buffer);
    }

    const auto& dmabuf = std::get<DmabufDescriptor>(frame.content);
    // The ABI descriptor has exactly four plane slots, so 0 planes or, say, 5 planes are refused
    // before any engine call.
    if (dmabuf.planes.empty() || dmabuf.planes.size() > 4) {
        log::error(engine_session_target, "a dmabuf with this many planes cannot cross the engine ABI",
                   {log::Field::plain("planes", dmabuf.planes.size())});
        return PutUp{PutUp::Refused{std::move(frame)}};
    }
    c_abi::ImportDescriptor descriptor{.width = dmabuf.width,
                                       .height = dmabuf.height,
                                       .fourcc = dmabuf.fourcc,
                                       .modifier = dmabuf.modifier,
                                       .plane_count = static_cast<std::uint32_t>(dmabuf.planes.size()),
                                       .planes = {}};
    // Slots past the real plane count are filled with {-1, 0, 0}; a 2-plane buffer fills slots 0
    // and 1 and leaves 2 and 3 as filler.
    for (std::size_t i = 0; i < 4; ++i)
        descriptor.planes[i] = i < dmabuf.planes.size() ? dmabuf.planes[i] : c_abi::RawPlane{-1, 0, 0};

    // Without background imports the dmabuf is imported synchronously, with the same refusal and
    // caching rules as shared memory.
    if (!imports_in_the_background()) {
        auto entry = engine.symbol<std::uint64_t(Handle*, std::uint32_t, const c_abi::ImportDescriptor*)>(
            "velmora_surface_import");
        const std::uint64_t buffer = entry ? (*entry.value())(engine.handle(), surface, &descriptor) : 0;
        if (buffer == 0) {
            say_it_was_refused(frame);
            return PutUp{PutUp::Refused{std::move(frame)}};
        }
        imports.done.insert_or_assign({surface, key}, buffer);
        return show_imported(buffer);
    }

    // An import still wanted for this surface and key is already running, so no second one is
    // started.
    bool running = false;
    for (const auto& [ticket, importing] : imports.importing)
        running = running || (importing.wanted && importing.surface == surface && importing.key == key);
    std::optional<std::uint64_t> ticket;
    if (!running) {
        // Pre-incremented, so each new ticket is one past the last one issued.
        ticket = ++import_tickets;
        imports.importing.emplace(*ticket, Importing{surface, key, true});
    }
    std::optional<Submitted> older;
    // Only the newest frame stays parked per surface; the one it replaces is returned as older.
    if (auto parked = imports.parked.find(surface); parked != imports.parked.end()) {
        older = std::move(parked->second.second.submitted);
        imports.parked.erase(parked);
    }
    // The frame is parked even when no new ticket was issued, so an import already running for the
    // same key serves this newest frame.
    imports.parked.emplace(surface, std::pair(key, std::move(frame)));
    if (ticket) {
        auto entry = engine.symbol<void(Handle*, std::uint32_t, const c_abi::ImportDescriptor*, std::uint64_t)>(
            "velmora_surface_import_async");
        // Reaching this path means imports_in_the_background held, so a missing async entry point
        // fails the check.
        check(entry.ok(), "the caller checked imports_in_the_background");
        (*entry.value())(engine.handle(), surface, &descriptor, *ticket);
    }
    // The frame is held in imports.parked, so only the displaced older Submitted leaves here.
    return PutUp{PutUp::Importing{std::move(older)}};
}

// Tries submit entry points from richest to plainest and uses the first one the library has; each
// fallback drops more of the placement.
void EngineSession::submit_now(std::uint32_t surface, std::uint64_t buffer, const Placement& placement,
                               const DamageBox& damage) {
    Handle* handle = engine.handle();
    // No engine handle means no call at all, while the caller still records the frame as shown.
    if (handle == nullptr) return;
    const auto& c = placement.crop;
    using Transformed = void(Handle*, std::uint32_t, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint64_t, std::uint8_t);
    auto transformed = engine.symbol<Transformed>("velmora_surface_submit_transformed");
    if (transformed) {
        (*transformed.value())(handle, surface, buffer, c[0], c[1], c[2], c[3], damage.x, damage.y, damage.width,
                               damage.height, placement.box, placement.transform);
        return;
    }
    // Warned once per session, and only when a frame actually carries a transform the fallbacks
    // cannot honour.
    if (placement.transform != 0 && !warned_turned) {
        warned_turned = true;
        log::warn(submit_target, "windows drawn turned are shown turned",
                  {log::Field::plain("why", transformed.error().message())});
    }
    using ForBox = void(Handle*, std::uint32_t, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t);
    // Keeps box, crop and damage but drops the transform.
    auto for_box = engine.symbol<ForBox>("velmora_surface_submit_for_box");
    if (for_box) {
        (*for_box.value())(handle, surface, buffer, c[0], c[1], c[2], c[3], damage.x, damage.y, damage.width,
                           damage.height, placement.box);
        return;
    }
    // Reached once for_box is missing too; the warning is logged once per session whatever the
    // frame carries.
    if (!warned_box) {
        warned_box = true;
        log::warn(submit_target, "resized windows stretch until they redraw",
                  {log::Field::plain("why", for_box.error().message())});
    }
    using Crop = void(Handle*, std::uint32_t, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
    // Keeps only the crop; damage is sent as zeros and the box is dropped.
    auto crop = engine.symbol<Crop>("velmora_surface_submit_crop");
    if (crop) {
        (*crop.value())(handle, surface, buffer, c[0], c[1], c[2], c[3], 0, 0, 0, 0);
        return;
    }
    if (!warned_crop) {
        warned_crop = true;
        log::warn(submit_target, "windows are drawn uncropped, shadows and all",
                  {log::Field::plain("why", crop.error().message())});
    }
    using Plain = void(Handle*, std::uint32_t, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t);
    // Last resort with every crop value 0; if even this entry point is missing, nothing is
    // submitted and nothing more is logged.
    if (auto plain = engine.symbol<Plain>("velmora_surface_submit")) (*plain.value())(handle, surface, buffer, 0, 0, 0, 0);
}

// Submits the buffer, fenced or not, then records the placement, hands the Submitted to
// held_buffers and returns the surface's new frame count.
std::uint64_t EngineSession::show(const std::string& app_id, std::uint32_t surface, std::uint64_t buffer,
                                  Placement placement, Submitted submitted, OwnedFd fence, DamageBox damage,
                                  Instant now) {
    // A valid fence needs the fenced entry point, which also carries box, transform and damage.
    if (fence.valid()) {
        using Fenced = void(Handle*, std::uint32_t, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                            std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t,
                            std::uint8_t, std::int32_t);
        auto fenced = engine.symbol<Fenced>("velmora_surface_submit_fenced");
        // Callers are expected to pass a fence only after checking takes_fences, so a missing
        // entry point here fails the check.
        check(fenced.ok(), "the caller checked takes_fences");
        const auto& c = placement.crop;
        if (engine.handle() != nullptr)
            (*fenced.value())(engine.handle(), surface, buffer, c[0], c[1], c[2], c[3], damage.x, damage.y,
                              damage.width, damage.height, placement.box, placement.transform, fence.get());
    } else {
        submit_now(surface, buffer, placement, damage);
    }
    // Remembered per app so reconnect can reuse crop and transform when it resubmits.
    last_placements.insert_or_assign(app_id, placement);
    held_buffers.shown(surface, buffer, std::move(submitted), now);
    // operator[] starts a new surface's count at 0, so its first shown frame is numbered 1.
    return ++surfaces.frame_counts[surface];
}

// Every buffer held_buffers reports expired at now is returned to the caller tagged Overdue.
std::vector<Release> EngineSession::overdue(Instant now) {
    std::vector<std::pair<std::uint32_t, Submitted>> buffers;
    // The first element of each held key is the surface the buffer was shown on.
    for (auto& [key, held] : held_buffers.expired(now)) buffers.emplace_back(key.first, std::move(held.value));
    return returned(std::move(buffers), Reason::Overdue);
}

// Gives the last frame number shown for the app, or nullopt when it has no surface or nothing has
// been shown since the surface was created or the session reconnected.
std::optional<std::uint64_t> EngineSession::frame_of(const std::string& app_id) const {
    auto surface = surfaces.by_app.find(app_id);
    if (surface == surfaces.by_app.end()) return std::nullopt;
    auto count = surfaces.frame_counts.find(surface->second);
    if (count == surfaces.frame_counts.end()) return std::nullopt;
    return count->second;
}

// Resets all per-connection state, rejoins the broker, hands back every buffer that cannot survive
// and resubmits current frames that rebuild can recreate.
Reconnected EngineSession::reconnect(Instant now,
                                     const std::function<std::optional<FrameContent>(const Submitted&)>& rebuild) {
    Reconnected out;
    // Taken before any state is cleared, so nothing the engine held is lost.
    HeldBuffers::All held = held_buffers.take_all();

    surfaces.configured.clear();
    surfaces.frame_counts.clear();
    std::map<std::uint32_t, std::string> apps_of;
    // Old surface ids are kept against their apps, since the ids held buffers carry are about to
    // become stale.
    for (auto& [app, surface] : surfaces.by_app) apps_of.emplace(surface, app);
    surfaces.by_app.clear();

    imports.done.clear();
    imports.importing.clear();
    std::vector<std::pair<std::uint32_t, std::pair<ImportKey, Frame>>> parked;
    // Parked frames are moved out before clearing so their Submitted values can still be returned.
    for (auto& entry : imports.parked) parked.emplace_back(entry.first, std::move(entry.second));
    imports.parked.clear();

    // The old connection is left before joining again; on success every known app gets a new
    // surface id through surface_for.
    engine.leave();
    if (auto joined_again = engine.join(broker_socket); joined_again) {
        for (const auto& [surface, app] : apps_of) surface_for(app);
    } else {
        // A failed join is reported through out.failure, and every current frame below is then
        // blanked.
        out.failure = std::move(joined_again).error();
    }

    // Superseded buffers, waiting frames and parked frames are never resubmitted; each is returned
    // as Orphaned.
    for (auto& [key, submitted] : held.superseded) out.returned.push_back(orphaned(key.first, std::move(submitted)));
    for (auto& [surface, frame] : waiting.frames) out.returned.push_back(orphaned(surface, std::move(frame.submitted)));
    // Emptied before the resubmits below, which then queue into a fresh waiting list.
    waiting.frames.clear();
    for (auto& [surface, entry] : parked) out.returned.push_back(orphaned(surface, std::move(entry.second.submitted)));

    for (auto& current : held.current) {
        const std::uint32_t old_surface = current.first.first;
        Submitted& submitted = current.second;
        auto app = apps_of.find(old_surface);
        // A held buffer whose old surface had no app is only returned.
        if (app == apps_of.end()) {
            out.returned.push_back(orphaned(old_surface, std::move(submitted)));
            continue;
        }
        // Blanking lists the app as blank and returns a copy of the Submitted, since the value is
        // not moved out here.
        const auto blank = [&] {
            out.blank.push_back(app->second);
            out.returned.push_back(orphaned(old_surface, submitted));
        };
        if (out.failure) {
            blank();
            continue;
        }
        // rebuild gives new content for the old Submitted, or nullopt when it cannot, which blanks
        // the app.
        std::optional<FrameContent> content = rebuild(submitted);
        if (!content) {
            blank();
            continue;
        }
        // A box of all ones goes with the crop and transform last shown for this app, or a zero
        // crop and no transform if none was recorded.
        Placement placement{.box = ~std::uint64_t(0), .crop = {}, .transform = 0};
        if (auto last = last_placements.find(app->second); last != last_placements.end()) {
            placement.crop = last->second.crop;
            placement.transform = last->second.transform;
        }
        // Configured was cleared above and surface_for does not fill it, so the frame normally
        // waits and comes back Queued instead of ShownNow.
        Submission submission = submit(app->second, submitted, std::move(*content), placement, DamageBox{},
                                       OwnedFd(), now);
        if (submission.kind == Submission::Kind::NotShown) {
            blank();
        } else {
            // Shown here covers both ShownNow and Queued results.
            out.shown.push_back(app->second);
        }
    }
    return out;
}

// Tears down the app's surface, its cached imports and its engine objects, and returns every
// buffer still held for it as Orphaned.
std::vector<Release> EngineSession::window_gone(const std::string& app_id) {
    last_placements.erase(app_id);
    auto found = surfaces.by_app.find(app_id);
    // An app with no surface has nothing to return beyond its placement being forgotten.
    if (found == surfaces.by_app.end()) return {};
    const std::uint32_t surface = found->second;
    surfaces.by_app.erase(found);
    surfaces.configured.erase(surface);
    surfaces.frame_counts.erase(surface);

    // In-flight imports stay in the map but stop counting as running, so put_up would start a new
    // one for the same key.
    for (auto& [ticket, importing] : imports.importing)
        if (importing.surface == surface) importing.wanted = false;
    std::vector<std::uint64_t> buffers;
    // Erasing through the returned iterator keeps the walk valid while collecting every buffer
    // imported on this surface.
    for (auto entry = imports.done.begin(); entry != imports.done.end();) {
        if (entry->first.first == surface) {
            buffers.push_back(entry->second);
            entry = imports.done.erase(entry);
        } else {
            ++entry;
        }
    }
    std::optional<Frame> parked;
    if (auto entry = imports.parked.find(surface); entry != imports.parked.end()) {
        parked = std::move(entry->second.second);
        imports.parked.erase(entry);
    }

    // The engine objects are destroyed only with a live handle, imported buffers first and the
    // surface after them; either call is skipped if its entry point is missing.
    if (Handle* handle = engine.handle()) {
        if (auto destroy = engine.symbol<void(Handle*, std::uint32_t, std::uint64_t)>("velmora_buffer_destroy")) {
            for (std::uint64_t buffer : buffers) (*destroy.value())(handle, surface, buffer);
        }
        if (auto destroy = engine.symbol<void(Handle*, std::uint32_t)>("velmora_surface_destroy"))
            (*destroy.value())(handle, surface);
    }

    std::optional<Frame> waiting_frame;
    if (auto entry = waiting.frames.find(surface); entry != waiting.frames.end()) {
        waiting_frame = std::move(entry->second);
        waiting.frames.erase(entry);
    }
    std::vector<std::pair<std::uint32_t, Submitted>> held;
    for (Submitted& submitted : held_buffers.take_surface(surface)) held.emplace_back(surface, std::move(submitted));
    // Releases come back in this order: held buffers, then the waiting frame, then the parked
    // frame.
    std::vector<Release> out = returned(std::move(held), Reason::Orphaned);
    if (waiting_frame) out.push_back(orphaned(surface, std::move(waiting_frame->submitted)));
    if (parked) out.push_back(orphaned(surface, std::move(parked->submitted)));
    return out;
}

// Reads one pixel at the given coordinate; nullopt when not joined, when the probe is missing
// (which is logged) or when the engine reports no sample.
std::optional<std::uint32_t> EngineSession::spike_pixel(std::int32_t x, std::int32_t y) {
    if (!joined()) return std::nullopt;
    auto entry = engine.symbol<bool(Handle*, std::int32_t, std::int32_t, std::uint32_t*)>(
        "velmora_engine_spike_sample_pixel");
    if (!entry) {
        log::error(submit_target,
                   "libvelmora_engine.so has no velmora_engine_spike_sample_pixel; it was built before the probe grew "
                   "a coordinate. Rebuild it: cmake --build build --target velmora_engine",
                   {log::Field::plain("err", entry.error().message())});
        return std::nullopt;
    }
    std::uint32_t pixel = 0;
    // The engine writes the sample through the pointer and returns false when it has none.
    if (!(*entry.value())(engine.handle(), x, y, &pixel)) return std::nullopt;
    return pixel;
}

// Same as spike_pixel for the window centre, but a missing probe returns nullopt without logging.
std::optional<std::uint32_t> EngineSession::spike_window_center() {
    if (!joined()) return std::nullopt;
    auto entry = engine.symbol<bool(Handle*, std::uint32_t*)>("velmora_engine_spike_sample_window_center");
    if (!entry) return std::nullopt;
    std::uint32_t pixel = 0;
    if (!(*entry.value())(engine.handle(), &pixel)) return std::nullopt;
    return pixel;
}

}  // namespace velmora::compositor

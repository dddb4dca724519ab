/*
 * Implements one screen-cast stream, a PipeWire video source that the compositor fills with
 * frames. create makes the stream and hooks a static events table whose callbacks reach the Cast
 * through a weak pointer; connect then offers formats and decides who allocates buffers.
 * Negotiation runs from on_param through settle, which fixes buffer params, asks for a fixed
 * modifier, or drops dmabuf offers and offers again. Buffers go around a cycle: on_add_buffer
 * records one and tells Wayland, on_process lends free ones, filled marks one ready, and
 * queue_ready restores its chunks, writes metadata and queues it. Lifecycle steps from state
 * changes become Wayland messages, listener events and, at the end, a reap request.
 */
#include "producer_cast.hpp"

#include <spa/buffer/buffer.h>
#include <spa/param/param.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

#include "velmora/log.hpp"

namespace velmora::compositor::casting::producer {

namespace {

using log::Field;

std::int64_t monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 2 s and 5 ns gives 2000000005.
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string pw_error(int result) { return spa_strerror(result); }

// Values outside the listed cases fall through to Error.
lifecycle::StreamState state_of(pw_stream_state state) {
    switch (state) {
    case PW_STREAM_STATE_ERROR: return lifecycle::StreamState::Error;
    case PW_STREAM_STATE_UNCONNECTED: return lifecycle::StreamState::Unconnected;
    case PW_STREAM_STATE_CONNECTING: return lifecycle::StreamState::Connecting;
    case PW_STREAM_STATE_PAUSED: return lifecycle::StreamState::Paused;
    case PW_STREAM_STATE_STREAMING: return lifecycle::StreamState::Streaming;
    }
    return lifecycle::StreamState::Error;
}

// The buffer id is stored as the value of the user_data pointer, not as the address of anything;
// id_of reverses the cast.
void* user_data_of(BufferId id) { return reinterpret_cast<void*>(std::uintptr_t(id)); }
// A buffer PipeWire added for an earlier size: never lent, and gone once the daemon has
// allocated buffers for the new one.
constexpr BufferId outgrown = std::numeric_limits<BufferId>::max();
BufferId id_of(const pw_buffer* buffer) { return BufferId(reinterpret_cast<std::uintptr_t>(buffer->user_data)); }

// Every stream callback goes through here. A callback fired while the Cast is being destroyed,
// such as one from pw_stream_destroy in the destructor, finds the weak pointer expired and does
// nothing.
std::shared_ptr<Cast> alive(void* data) { return static_cast<std::weak_ptr<Cast>*>(data)->lock(); }

Result<DmabufRef, std::string> allocate(Shared& shared, std::uint32_t width, std::uint32_t height,
                                        negotiation::Pixel pixel, std::uint64_t modifier) {
    // Without GBM every dmabuf allocation fails. settle then passes no test, and on_add_buffer
    // ends the cast.
    if (!shared.gbm) return fail(std::string("no GPU"));
    auto made = shared.gbm->allocate({width, height, negotiation::drm_fourcc(pixel)}, {modifier});
    if (!made) return fail(made.error().message());
    return std::move(made).value();
}

pw_stream_events make_events() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    return events;
}

}  // namespace

// One table is shared by all casts; each cast tells them apart by the user data it registers.
const pw_stream_events Cast::events = [] {
    pw_stream_events events = make_events();
    events.state_changed = &Cast::state_changed;
    events.param_changed = &Cast::param_changed;
    events.add_buffer = &Cast::add_buffer;
    events.remove_buffer = &Cast::remove_buffer;
    events.process = &Cast::process;
    return events;
}();

// The repeat timer lives on the loop of the core's context and gets the raw this. The destructor
// removes it first, and arm_the_repeat and the destructor both check it for null.
Cast::Cast(std::shared_ptr<Core> core, std::shared_ptr<Shared> shared, StreamId id, pw_stream* stream)
    : core_(std::move(core)), shared_(std::move(shared)), id_(id), stream_(stream) {
    loop_ = pw_context_get_main_loop(pw_core_get_context(core_->get()));
    repeat_ = pw_loop_add_timer(loop_, &Cast::repeat_trigger, this);
}

Result<std::shared_ptr<Cast>, std::string> Cast::create(std::shared_ptr<Core> core, std::shared_ptr<Shared> shared,
                                                       StreamId id, const ToPipewire::Cast& message) {
    pw_properties* properties = pw_properties_new(nullptr, nullptr);
    check(properties != nullptr, "stream properties are made");
    pw_properties_set(properties, PW_KEY_MEDIA_CLASS, "Video/Source");
    pw_properties_set(properties, PW_KEY_MEDIA_TYPE, "Video");
    pw_properties_set(properties, PW_KEY_MEDIA_CATEGORY, "Capture");
    pw_properties_set(properties, PW_KEY_MEDIA_ROLE, "Screen");
    pw_properties_set(properties, PW_KEY_NODE_NAME, "velmora-cast");
    // The stream takes the properties, whether or not it is made.
    pw_stream* stream = pw_stream_new(core->get(), "velmora-cast", properties);
    if (!stream) return fail("PipeWire made no stream: " + SysError::last().text());

    // self_ is held on the heap, so the address given to the listener as user data stays fixed for
    // the Cast's whole life.
    std::shared_ptr<Cast> cast(new Cast(std::move(core), std::move(shared), id, stream));
    cast->self_ = std::make_unique<std::weak_ptr<Cast>>(cast);
    State& state = cast->state_;
    state.offered = message.offered;
    state.width = message.width;
    state.height = message.height;
    state.cursor_mode = message.cursor_mode;
    pw_stream_add_listener(stream, &cast->listener_, &events, cast->self_.get());
    cast->listening_ = true;
    return cast;
}

// The timer goes first, so no repeat fires into a dying Cast. The hook is removed next, and only
// then is the stream destroyed.
Cast::~Cast() {
    if (repeat_ != nullptr) pw_loop_destroy_source(loop_, repeat_);
    stop_listening();
    pw_stream_destroy(stream_);
}

// Can be called more than once: reap calls it, and the destructor calls it again.
void Cast::stop_listening() {
    if (!listening_) return;
    spa_hook_remove(&listener_);
    listening_ = false;
}

// Returns PipeWire's raw result; a negative value is an error code that reap formats with
// spa_strerror.
int Cast::disconnect() { return pw_stream_disconnect(stream_); }

// The format pods are built from what the Wayland side offered, at the current size.
Result<Unit, std::string> Cast::connect() {
    const auto pods = params::enum_formats(state_.offered, state_.width, state_.height);
    std::vector<const spa_pod*> list;
    for (const auto& pod : pods) {
        check(params::whole(pod), "the serializer makes whole pods");
        list.push_back(reinterpret_cast<const spa_pod*>(pod.data()));
    }
    // Buffers the producer allocates may reach a consumer before the daemon has heard how they
    // are made (PipeWire 0.3 hands them on without waiting): the consumer then reads frames with
    // no memory. Shared memory is therefore the daemon's to allocate; dmabufs can only be ours.
    const bool dmabufs = std::any_of(state_.offered.begin(), state_.offered.end(),
                                     [](const negotiation::Offered& entry) { return entry.modifiers.has_value(); });
    // Any offer carrying modifiers makes this side allocate every buffer. With shm offers only,
    // the daemon allocates and the stream maps its memory. The choice is kept for the cast's whole
    // life.
    allocates_ = dmabufs;
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_DRIVER |
                                       (allocates_ ? PW_STREAM_FLAG_ALLOC_BUFFERS : PW_STREAM_FLAG_MAP_BUFFERS));
    // As a driver, the stream processes when this side triggers it, which process_soon and the
    // repeat timer rely on.
    const int connected =
        pw_stream_connect(stream_, SPA_DIRECTION_OUTPUT, PW_ID_ANY, flags, list.data(), std::uint32_t(list.size()));
    if (connected < 0) return fail("PipeWire would not connect the stream: " + pw_error(connected));
    return Unit{};
}

// Example: a shm cast resized to 1920x1080 sends the formats at that size plus a Buffers param for
// 1920x1080 in one update. A dmabuf cast sends only the formats. If the Buffers param cannot be
// built, the cast ends and nothing is updated.
void Cast::resize(std::uint32_t width, std::uint32_t height) {
    state_.width = width;
    state_.height = height;
    auto pods = params::enum_formats(state_.offered, width, height);
    // The daemon allocates the new format's buffers as soon as it settles, by the Buffers
    // param it has then: that param must already speak of the new size.
    if (!allocates_) {
        auto buffers = params::buffers(params::ShmBuffers{width, height});
        if (!buffers) return end({lifecycle::Ended::Kind::Failed, buffers.error()});
        pods.push_back(std::move(buffers).value());
    }
    update(pods);
}

// Returns false for a buffer that is not currently lent, and that frame is dropped.
bool Cast::filled(Ready frame) {
    if (!state_.lent.contains(frame.buffer)) return false;
    state_.ready.push_back(std::move(frame));
    process_soon();
    return true;
}

void Cast::process_soon() {
    // libpipewire calls the process callback only while it has a buffer to hand out, so with
    // every buffer lent the filled ones would wait for ever: queue them here.
    const std::size_t queued = queue_ready();
    // Triggering applies only while the stream drives the graph. The ready frames were still
    // queued above.
    if (!pw_stream_is_driving(stream_)) return;
    const int triggered = pw_stream_trigger_process(stream_);
    if (triggered < 0)
        log::debug(log_target, "a cast would not process",
                   {Field::plain("why", pw_error(triggered)), Field::plain("stream", id_.value)});
    if (queued == 0) return;
    // The repeat runs only when something was queued. See repeat_trigger for the timing.
    repeat_from(50);
}

// Resets the count and delay, replacing any sequence already pending.
void Cast::repeat_from(int after_ms) {
    repeats_left_ = 3;
    repeat_after_ms_ = after_ms;
    arm_the_repeat(after_ms);
}

// Example: 1050 ms becomes 1 s and 50000000 ns. The zero interval makes the timer fire once, and
// the value is taken as relative.
void Cast::arm_the_repeat(int after_ms) {
    if (repeat_ == nullptr) return;
    timespec value{after_ms / 1000, long(after_ms % 1000) * 1'000'000};
    timespec once{0, 0};
    pw_loop_update_timer(loop_, repeat_, &value, &once, false);
}

// Starting from repeat_from(50), the triggers fire at 50, 250 and 1050 ms: the delay grows 50,
// 200, 800, and the third trigger leaves no repeats. If the cast is not playing or not driving,
// the trigger does nothing and the sequence stops.
void Cast::repeat_trigger(void* data, std::uint64_t) {
    auto* cast = static_cast<Cast*>(data);
    if (!cast->state_.playing || cast->repeats_left_ <= 0 || !pw_stream_is_driving(cast->stream_)) return;
    --cast->repeats_left_;
    (void)pw_stream_trigger_process(cast->stream_);
    cast->repeat_after_ms_ *= 4;
    if (cast->repeats_left_ > 0) cast->arm_the_repeat(cast->repeat_after_ms_);
}

// If the daemon refuses the params, the cast ends as Failed.
void Cast::update(const std::vector<params::Pod>& pods) {
    std::vector<const spa_pod*> list;
    for (const auto& pod : pods) {
        check(params::whole(pod), "the serializer makes whole pods");
        list.push_back(reinterpret_cast<const spa_pod*>(pod.data()));
    }
    const int updated = pw_stream_update_params(stream_, list.data(), std::uint32_t(list.size()));
    if (updated < 0) end({lifecycle::Ended::Kind::Failed, "PipeWire refused the stream's parameters: " + pw_error(updated)});
}

// While the listener runs, state_.listener is empty, so a nested hear returns at once instead of
// recursing.
void Cast::hear(Event event) {
    if (!state_.listener) return;
    Events listener = std::move(state_.listener);
    state_.listener = nullptr;
    listener(std::move(event));
    // A listener installed during the call gives way to the one that was heard.
    state_.listener = std::move(listener);
}

// Steps are applied in the order lifecycle::changed returns them.
void Cast::apply(const std::vector<lifecycle::Step>& steps) {
    for (const auto& step : steps) {
        if (const auto* ready = std::get_if<lifecycle::Step::Ready>(&step.what)) {
            log::info(log_target, "cast ready", {Field::plain("stream", id_.value), Field::plain("node", ready->node)});
            hear(Event{Event::Ready{ready->node}});
        } else if (const auto* streaming = std::get_if<lifecycle::Step::Streaming>(&step.what)) {
            state_.playing = streaming->on;
            shared_->tell({ToWayland::Streaming{id_, streaming->on}});
            if (streaming->on) process_soon();
        } else {
            // The ending is told to Wayland and the listener before reaping is requested. The Cast
            // stays alive until the producer drains the reap channel.
            const auto& why = std::get<lifecycle::Step::Ended>(step.what).why;
            log::info(log_target, "cast ended", {Field::plain("stream", id_.value), Field::plain("why", why.debug())});
            shared_->tell({ToWayland::Ended{id_}});
            hear(Event{why});
            (void)shared_->reap.send({Reap::Cast{id_}});
        }
    }
}

void Cast::state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    if (auto cast = alive(data)) cast->on_state(state, error);
}
void Cast::param_changed(void* data, std::uint32_t id, const spa_pod* param) {
    if (auto cast = alive(data)) cast->on_param(id, param);
}
void Cast::add_buffer(void* data, pw_buffer* buffer) {
    if (auto cast = alive(data)) cast->on_add_buffer(buffer);
}
void Cast::remove_buffer(void* data, pw_buffer* buffer) {
    if (auto cast = alive(data)) cast->on_remove_buffer(buffer);
}
void Cast::process(void* data) {
    if (auto cast = alive(data)) cast->on_process();
}

// The node id is stored on each Paused state. When PipeWire gives no error text, the lifecycle
// gets a fixed message instead.
void Cast::on_state(pw_stream_state state, const char* error) {
    const std::uint32_t node = pw_stream_get_node_id(stream_);
    log::debug(log_target, "cast state",
               {Field::plain("stream", id_.value), Field::plain("state", pw_stream_state_as_string(state)),
                Field::plain("node", node)});
    if (state == PW_STREAM_STATE_PAUSED) state_.node = node;
    apply(lifecycle::changed(state_.lifecycle, state_of(state), node, error ? error : "PipeWire failed the stream"));
}

void Cast::on_param(std::uint32_t id, const spa_pod* param) {
    // Only Format params are handled; a null param, which clears the format, is ignored.
    // SPA_POD_SIZE includes the pod header, so the whole pod is read.
    if (id != SPA_PARAM_Format || param == nullptr) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(param);
    auto format = params::read_format({bytes, SPA_POD_SIZE(param)});
    if (!format) return end({lifecycle::Ended::Kind::Failed, format.error()});
    settle(*format);
}

void Cast::settle(const negotiation::ReadFormat& format) {
    // The test tries a real GBM allocation with each modifier and reports its plane count. The
    // test buffer is released when the lambda returns, and without GBM no test is given.
    negotiation::TestAllocation test;
    if (shared_->gbm) {
        test = [&](std::uint64_t modifier) -> std::optional<std::uint32_t> {
            auto made = allocate(*shared_, format.width, format.height, format.pixel, modifier);
            if (!made) return std::nullopt;
            return std::uint32_t((*made)->planes.size());
        };
    }
    auto settled = negotiation::settle(format, test);
    if (!settled) return end({lifecycle::Ended::Kind::Failed, settled.error()});
    log::debug(log_target, "cast format", {Field::plain("stream", id_.value), Field::plain("settled", settled->debug())});

    // Each branch handles one outcome: Shm or Dmabuf fixes buffer params, Fixate re-offers the
    // chosen modifier alone, and anything else falls back to shm.
    if (const auto* shm = std::get_if<negotiation::Settled::Shm>(&settled->what)) {
        set_negotiated({negotiation::Negotiated::Shm{shm->width, shm->height, shm->pixel}}, format.rate,
                       params::ShmBuffers{shm->width, shm->height});
    } else if (const auto* dmabuf = std::get_if<negotiation::Settled::Dmabuf>(&settled->what)) {
        set_negotiated({negotiation::Negotiated::Dmabuf{dmabuf->modifier, dmabuf->width, dmabuf->height, dmabuf->pixel}},
                       format.rate, params::DmabufBuffers{dmabuf->planes});
    } else if (const auto* fixate = std::get_if<negotiation::Settled::Fixate>(&settled->what)) {
        // The fixed-modifier format goes first, ahead of the usual offers at the current size.
        std::vector<params::Pod> pods{
            params::format(fixate->pixel, state_.width, state_.height, params::ModifierFixed{fixate->modifier})};
        for (auto& pod : params::enum_formats(state_.offered, state_.width, state_.height)) pods.push_back(std::move(pod));
        update(pods);
    } else {
        // allocates_ keeps the value that connect chose. After this fallback, on_add_buffer
        // therefore still makes memfds itself when this side allocates.
        state_.offered = negotiation::without_dmabufs(state_.offered);
        update(params::enum_formats(state_.offered, state_.width, state_.height));
    }
}

void Cast::set_negotiated(negotiation::Negotiated negotiated, std::uint32_t rate,
                          const std::variant<params::ShmBuffers, params::DmabufBuffers>& kind) {
    // If the buffer params cannot be built, the cast ends before Wayland hears of a format.
    auto buffers = params::buffers(kind);
    if (!buffers) return end({lifecycle::Ended::Kind::Failed, buffers.error()});
    state_.negotiated = negotiated;
    shared_->tell({ToWayland::Format{std::move(negotiated), id_, rate}});
    std::vector<params::Pod> pods{std::move(buffers).value()};
    // The metadata params follow the Buffers param in the same update, sized by the arrow cursor's
    // pixel data.
    for (auto& pod : params::metas(state_.cursor_mode == 2, shared_->arrow.pixels.size())) pods.push_back(std::move(pod));
    update(pods);
}

void Cast::on_add_buffer(pw_buffer* buffer) {
    // A buffer with no negotiated format ends the cast instead of being recorded.
    if (!state_.negotiated) return end({lifecycle::Ended::Kind::Failed, "PipeWire added a buffer before a format"});
    spa_buffer* spa = buffer->buffer;
    Target target;
    std::uint8_t* copy_to = nullptr;
    if (const auto* dmabuf = std::get_if<negotiation::Negotiated::Dmabuf>(&state_.negotiated->what)) {
        auto made = allocate(*shared_, dmabuf->width, dmabuf->height, dmabuf->pixel, dmabuf->modifier);
        if (!made) return end({lifecycle::Ended::Kind::Failed, "the GPU would not allocate a cast buffer"});
        const DmabufRef& planes = *made;
        // Planes beyond n_datas are left out, as are datas beyond the plane count.
        for (std::size_t i = 0; i < planes->planes.size() && i < spa->n_datas; ++i) {
            const DmabufPlane& plane = planes->planes[i];
            spa_data& data = spa->datas[i];
            // Example: a stride of 7680 and a height of 1080 give 8294400 bytes per plane.
            const std::uint32_t size = plane.stride * dmabuf->height;
            data.type = SPA_DATA_DmaBuf;
            data.flags = SPA_DATA_FLAG_READWRITE;
            data.fd = plane.fd.get();
            data.mapoffset = plane.offset;
            data.maxsize = size;
            data.data = nullptr;
            data.chunk->offset = plane.offset;
            data.chunk->size = size;
            data.chunk->stride = std::int32_t(plane.stride);
            data.chunk->flags = 0;
        }
        target = *made;
    } else {
        const auto& shm = std::get<negotiation::Negotiated::Shm>(state_.negotiated->what);
        auto bytes = params::shm_frame_bytes(shm.width, shm.height);
        if (!bytes) return end({lifecycle::Ended::Kind::Failed, bytes.error()});
        if (spa->n_datas < 1) return end({lifecycle::Ended::Kind::Failed, "PipeWire added a cast buffer with no data"});
        spa_data& data = spa->datas[0];
        if (!allocates_ && data.data == nullptr)
            return end({lifecycle::Ended::Kind::Failed, "PipeWire added a cast buffer with no memory"});
        // Daemon memory smaller than a frame belongs to an earlier size, so the buffer is marked
        // outgrown and left out of every map.
        if (!allocates_ && data.maxsize < std::uint32_t(*bytes)) {
            buffer->user_data = user_data_of(outgrown);
            return;
        }
        auto mapping = memory::Mapping::create("velmora-cast", std::size_t(*bytes));
        if (!mapping) return end({lifecycle::Ended::Kind::Failed, "no memory for a cast buffer: " + mapping.error().text()});
        auto shared_mapping = std::make_shared<memory::Mapping>(std::move(mapping).value());
        if (allocates_) {
            data.type = SPA_DATA_MemFd;
            data.flags = SPA_DATA_FLAG_READWRITE;
            data.fd = shared_mapping->fd();
            data.mapoffset = 0;
            data.maxsize = std::uint32_t(*bytes);
            data.data = nullptr;
        } else {
            // The daemon's memory stays the daemon's: each frame is copied into it when queued,
            // so the loop never writes memory PipeWire may unmap meanwhile.
            copy_to = static_cast<std::uint8_t*>(data.data);
        }
        data.chunk->offset = 0;
        data.chunk->size = std::uint32_t(*bytes);
        // Four bytes per pixel: a width of 1920 gives a stride of 7680.
        data.chunk->stride = std::int32_t(shm.width * 4);
        data.chunk->flags = 0;
        target = std::move(shared_mapping);
    }
    // Ids only grow within a cast, so a removed buffer's id is never reused.
    const BufferId id = state_.next_buffer++;
    buffer->user_data = user_data_of(id);
    std::vector<spa_chunk> chunks;
    // These chunks are saved so that queue_ready can restore them before each queue.
    for (std::uint32_t i = 0; i < spa->n_datas; ++i) chunks.push_back(*spa->datas[i].chunk);
    // Held keeps a copy of target, and then the original is moved into the Wayland message.
    state_.buffers[id] = Held{target, buffer, std::move(chunks), copy_to};
    shared_->tell({ToWayland::Added{std::move(target), id_, id}});
    // Buffers added while the stream plays belong to a format that settled again, after a
    // resize: only a process run lends them, and a source that does not redraw asks for none.
    // The run comes once the daemon has handed over all of them.
    if (state_.playing) repeat_from(1);
}

// Outgrown buffers were never recorded, so there is nothing to erase or report.
void Cast::on_remove_buffer(pw_buffer* buffer) {
    const BufferId id = id_of(buffer);
    if (id == outgrown) return;
    state_.buffers.erase(id);
    state_.lent.erase(id);
    // Frames waiting on this buffer are dropped with it.
    std::erase_if(state_.ready, [&](const Ready& ready) { return ready.buffer == id; });
    shared_->tell({ToWayland::Removed{id_, id}});
}

// Frames filled in the meantime are queued before new buffers are lent. While not playing, nothing
// is lent.
void Cast::on_process() {
    queue_ready();
    if (!state_.playing) return;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
        const BufferId id = id_of(buffer);
        // Kept here unqueued: it would reach the consumer empty.
        if (id == outgrown) continue;
        // Each dequeued buffer is lent until filled queues it back or on_remove_buffer drops it.
        state_.lent.insert(id);
        shared_->tell({ToWayland::Lent{id_, id}});
    }
}

std::size_t Cast::queue_ready() {
    // The ready list is taken whole, so state_.ready is empty during the loop.
    auto ready = std::exchange(state_.ready, {});
    std::size_t queued = 0;
    for (const Ready& frame : ready) {
        auto held = state_.buffers.find(frame.buffer);
        // A frame whose buffer was removed in the meantime is skipped.
        if (held == state_.buffers.end()) continue;
        state_.lent.erase(frame.buffer);
        // The sequence counts queued frames and goes into the frame's metadata.
        ++state_.sequence;
        // A consumer may have emptied the chunks while it held the buffer.
        spa_buffer* spa = held->second.buffer->buffer;
        if (held->second.copy_to != nullptr) {
            const auto& mapping = std::get<std::shared_ptr<memory::Mapping>>(held->second.target);
            // With daemon-allocated memory, the frame drawn into this side's mapping is copied
            // into the daemon's memory right before queuing.
            std::memcpy(held->second.copy_to, mapping->bytes().data(), mapping->bytes().size());
        }
        for (std::uint32_t i = 0; i < spa->n_datas && i < held->second.chunks.size(); ++i)
            *spa->datas[i].chunk = held->second.chunks[i];
        write_metadata(*spa, frame, state_.sequence, monotonic_ns(), shared_->arrow);
        pw_stream_queue_buffer(stream_, held->second.buffer);
        // Only frames actually queued are counted, which is what process_soon uses to decide on
        // the repeat.
        ++queued;
    }
    return queued;
}

}  // namespace velmora::compositor::casting::producer

#pragma once
// The PipeWire thread's records: what every cast shares, and one cast's stream.
#include <pipewire/pipewire.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmora/compositor/casting/arrow.hpp"
#include "velmora/compositor/casting/lifecycle.hpp"
#include "velmora/compositor/casting/messages.hpp"
#include "velmora/compositor/casting/params.hpp"
#include "velmora/compositor/casting/producer_channel.hpp"
#include "velmora/compositor/casting/producer_metadata.hpp"
#include "velmora/compositor/engine/gbm.hpp"
#include "velmora/compositor/loop/channel.hpp"

namespace velmora::compositor::casting::producer {

inline constexpr const char* log_target = "velmora_compositor::casting::producer";

// Work the thread defers to a later turn of its own loop, outside the callbacks that asked.
struct Reap {
    struct Cast {
        StreamId id;
    };
    struct Connection {};
    std::variant<Cast, Connection> what;
};

struct Shared {
    Sender<ToWayland> loop;
    cursor::Arrow arrow;
    PipeSender<Reap> reap;
    std::optional<Gbm> gbm;  // none: every cast is shared memory

    // A loop that is gone drops the message and the memory it carries.
    void tell(ToWayland message) const { (void)loop.send(std::move(message)); }
};

// One connection's core; streams hold it too, so it is disconnected after the last of them.
class Core {
public:
    explicit Core(pw_core* core) : core_(core) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    ~Core() { pw_core_disconnect(core_); }
    pw_core* get() const { return core_; }

private:
    pw_core* core_;
};

class Cast : public std::enable_shared_from_this<Cast> {
public:
    struct Held {
        Target target;
        pw_buffer* buffer = nullptr;
        std::vector<spa_chunk> chunks;  // as described when added, restored on every queueing
        std::uint8_t* copy_to = nullptr;  // PipeWire's own mapping, when the frame is copied there
    };
    struct State {
        std::optional<negotiation::Negotiated> negotiated;
        std::vector<negotiation::Offered> offered;
        std::vector<Ready> ready;
        std::optional<std::uint32_t> node;
        lifecycle::Lifecycle lifecycle;
        std::map<BufferId, Held> buffers;
        std::set<BufferId> lent;
        Events listener;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t sequence = 0;
        BufferId next_buffer = 0;
        bool playing = false;
        std::uint8_t cursor_mode = 0;
    };

    // The stream is made on `core`; its listener is registered at once.
    static Result<std::shared_ptr<Cast>, std::string> create(std::shared_ptr<Core> core,
                                                            std::shared_ptr<Shared> shared, StreamId id,
                                                            const ToPipewire::Cast& message);
    Cast(const Cast&) = delete;
    Cast& operator=(const Cast&) = delete;
    ~Cast();

    // pw_stream_connect with the offer; a negative result is the error text.
    Result<Unit, std::string> connect();
    void set_listener(Events listener) { state_.listener = std::move(listener); }

    StreamId id() const { return id_; }
    std::optional<std::uint32_t> node() const { return state_.node; }
    lifecycle::Lifecycle& lifecycle() { return state_.lifecycle; }

    bool lends(BufferId buffer) const { return state_.lent.contains(buffer); }
    void resize(std::uint32_t width, std::uint32_t height);
    // A lent buffer came back filled; false when it was not lent (and is dropped).
    bool filled(Ready frame);
    void process_soon();
    void end(lifecycle::Ended why) { apply(lifecycle::end(state_.lifecycle, std::move(why))); }
    void apply(const std::vector<lifecycle::Step>& steps);
    // Quiet before the disconnect, so no callback runs during it.
    void stop_listening();
    // pw_stream_disconnect: its result.
    int disconnect();

private:
    Cast(std::shared_ptr<Core> core, std::shared_ptr<Shared> shared, StreamId id, pw_stream* stream);

    void hear(Event event);
    void update(const std::vector<params::Pod>& pods);
    void settle(const negotiation::ReadFormat& format);
    void set_negotiated(negotiation::Negotiated negotiated, std::uint32_t rate,
                        const std::variant<params::ShmBuffers, params::DmabufBuffers>& kind);

    // The stream's callbacks, reached through a weak reference.
    static void state_changed(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void param_changed(void* data, std::uint32_t id, const spa_pod* param);
    static void add_buffer(void* data, pw_buffer* buffer);
    static void remove_buffer(void* data, pw_buffer* buffer);
    static void process(void* data);
    static const pw_stream_events events;

    void on_state(pw_stream_state state, const char* error);
    void on_param(std::uint32_t id, const spa_pod* param);
    void on_add_buffer(pw_buffer* buffer);
    void on_remove_buffer(pw_buffer* buffer);
    void on_process();
    // Filled frames, in order, with their metadata; how many.
    std::size_t queue_ready();
    // A driver's trigger that comes while the graph's last cycle is still running is lost, and
    // a source that does not redraw would leave its frame unsent: the trigger is repeated a
    // few times, further apart each time, until a newer frame comes.
    static void repeat_trigger(void* data, std::uint64_t expirations);
    // The first of the repeated triggers comes after `after_ms`.
    void repeat_from(int after_ms);
    void arm_the_repeat(int after_ms);

    std::shared_ptr<Core> core_;  // outlives the stream
    std::shared_ptr<Shared> shared_;
    StreamId id_;
    pw_stream* stream_;
    std::unique_ptr<std::weak_ptr<Cast>> self_;
    spa_hook listener_{};
    bool listening_ = false;
    bool allocates_ = false;  // PW_STREAM_FLAG_ALLOC_BUFFERS: every buffer's memory is ours
    pw_loop* loop_ = nullptr;
    spa_source* repeat_ = nullptr;  // the trigger's repeat, on the thread's loop
    int repeats_left_ = 0;
    int repeat_after_ms_ = 0;
    State state_;
};

}  // namespace velmora::compositor::casting::producer

/*
 * Runs a dedicated thread that owns a PipeWire loop and turns messages from the Wayland side into
 * screen-cast streams. spawn makes a pipe channel and starts the thread. run builds the loop and
 * context, opens GBM when a render node is given, and watches two channels: ToPipewire messages,
 * and reap requests that casts and the connection send about themselves. Producer keeps the casts
 * by stream id and connects to the daemon only when the first cast starts. It counts each cast's
 * consumers by watching registry Link globals whose output node is that cast's node. Ended casts
 * and a lost connection are only queued on the reap channel, and their records are released when
 * the loop drains it.
 */
#include "velmora/compositor/casting/producer.hpp"

#include <poll.h>
#include <pthread.h>

#include <map>
#include <mutex>

#include <spa/utils/result.h>

#include "producer_cast.hpp"
#include "velmora/log.hpp"
#include "velmora/text.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor::casting::producer {

namespace {

using log::Field;

// Declared ahead so Connection can hold a weak pointer to it.
class Producer;

// The daemon link: its core, and the registry that shows consumers' links.
struct Connection {
    // Each Cast made on this connection gets a copy of this pointer, so the core object lives on
    // after the Connection is reset, for as long as those casts hold it.
    std::shared_ptr<Core> core;
    pw_registry* registry = nullptr;
    spa_hook core_listener{};
    spa_hook registry_listener{};
    // Both listeners get this field's address as user data, so their callbacks reach the Producer
    // only while it exists and never keep it alive.
    std::weak_ptr<Producer> producer;

    // The hooks come off before the registry proxy is destroyed. The core pointer member is
    // released after this body runs.
    ~Connection() {
        spa_hook_remove(&registry_listener);
        spa_hook_remove(&core_listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
};

// "link.output.node": decimal digits, a plus sign allowed in front, within 32 bits.
std::optional<std::uint32_t> node_number(const char* text) {
    if (!text) return std::nullopt;
    // Following the rule above, "+42" yields 42. Text that fails the parse, such as a value past
    // UINT32_MAX, yields nothing, and the link is then ignored.
    const auto value = text::unsigned_number(text, 10, UINT32_MAX);
    if (!value) return std::nullopt;
    return std::uint32_t(*value);
}

// Every member is used only from callbacks of the one loop that run drives. It holds the daemon
// connection, the live casts by stream id, and the registry link ids that feed each cast's
// consumer count.
class Producer {
public:
    Producer(pw_context* context, std::shared_ptr<Shared> shared) : context_(context), shared_(std::move(shared)) {}

    void handle(ToPipewire message) {
        // Dispatches on the variant's active type to the matching on overload.
        std::visit([&](auto& what) { on(what); }, message.what);
    }

    // Runs from the reap channel, after the callback that asked for it has returned.
    void reap(Reap message) {
        if (const auto* cast = std::get_if<Reap::Cast>(&message.what)) {
            // A second reap for the same id finds nothing and does nothing.
            auto found = casts_.find(cast->id);
            if (found == casts_.end()) return;
            // The local pointer keeps the Cast alive through stop_listening and disconnect. It is
            // destroyed when this branch ends unless another owner remains.
            std::shared_ptr<Cast> record = std::move(found->second);
            casts_.erase(found);
            // Dropping the cast's links means a later global_remove for them stops early in
            // unlinked.
            std::erase_if(links_, [&](const auto& link) { return link.second == cast->id; });
            record->stop_listening();
            const int disconnected = record->disconnect();
            if (disconnected < 0)
                log::debug(log_target, "an ended cast did not disconnect cleanly",
                           {Field::plain("why", std::string(spa_strerror(disconnected))),
                            Field::plain("stream", cast->id.value)});
        } else {
            // Destroys the hooks and the registry. The next start calls core again and reconnects,
            // while older casts keep their own core pointer.
            connection_.reset();
        }
    }

    // Returns null for an id that was never started or was already reaped. Each on handler treats
    // that as a late message and ignores it.
    std::shared_ptr<Cast> cast(StreamId id) const {
        auto found = casts_.find(id);
        return found == casts_.end() ? nullptr : found->second;
    }

    // run sets this right after construction, before any message can arrive. core copies it into
    // the Connection.
    std::weak_ptr<Producer> self;

private:
    // Reuses the connection until a Reap::Connection clears it. On any failure connection_ stays
    // empty, so the next cast tries to connect again.
    Result<std::shared_ptr<Core>, std::string> core() {
        if (connection_) return connection_->core;
        pw_core* made = pw_context_connect(context_, nullptr, 0);
        if (!made) return fail("cannot connect to PipeWire: " + SysError::last().text());
        auto core = std::make_shared<Core>(made);
        pw_registry* registry = pw_core_get_registry(made, PW_VERSION_REGISTRY, 0);
        if (!registry) return fail("PipeWire gave no registry: " + SysError::last().text());
        auto connection = std::make_unique<Connection>();
        connection->core = core;
        connection->registry = registry;
        connection->producer = self;
        // The tables are function-local statics built once. Only the fields set here are hooked,
        // and the rest stay null.
        static const pw_core_events core_events = [] {
            pw_core_events events{};
            events.version = PW_VERSION_CORE_EVENTS;
            events.error = &Producer::core_error;
            return events;
        }();
        static const pw_registry_events registry_events = [] {
            pw_registry_events events{};
            events.version = PW_VERSION_REGISTRY_EVENTS;
            events.global = &Producer::global;
            events.global_remove = &Producer::global_remove;
            return events;
        }();
// libpipewire's method macros compare an unsigned version with a plain int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        pw_core_add_listener(made, &connection->core_listener, &core_events, &connection->producer);
        pw_registry_add_listener(registry, &connection->registry_listener, &registry_events, &connection->producer);
#pragma GCC diagnostic pop
        log::info(log_target, "connected to PipeWire for casting");
        connection_ = std::move(connection);
        return core;
    }

    // When a start fails, the Wayland side hears Ended and the listener hears a Failed end, so
    // neither waits on a cast that never existed.
    void on(ToPipewire::Cast& message) {
        auto started = start(message);
        if (started) return;
        log::warn(log_target, "the cast did not start",
                  {Field::plain("why", started.error()), Field::plain("id", message.id.value)});
        shared_->tell({ToWayland::Ended{message.id}});
        if (message.listener) message.listener(Event{lifecycle::Ended{lifecycle::Ended::Kind::Failed, started.error()}});
    }

    // The listener is handed to the cast only after connect succeeds, and the cast enters casts_
    // last. A failed start therefore leaves no record, and message.listener is still there for on
    // to call.
    Result<Unit, std::string> start(ToPipewire::Cast& message) {
        auto core = this->core();
        if (!core) return fail(std::move(core).error());
        auto cast = Cast::create(std::move(core).value(), shared_, message.id, message);
        if (!cast) return fail(std::move(cast).error());
        auto connected = (*cast)->connect();
        if (!connected) return fail(std::move(connected).error());
        (*cast)->set_listener(std::move(message.listener));
        casts_[message.id] = std::move(cast).value();
        return Unit{};
    }

    void on(ToPipewire::Resize& message) {
        if (auto found = cast(message.id)) found->resize(message.width, message.height);
    }

    // The fence wait blocks the loop for at most fence_wait_ms. A poll result other than 1,
    // meaning a timeout (0) or an error (-1), is logged, and the frame is still passed on.
    void on(ToPipewire::Frame& message) {
        auto found = cast(message.id);
        // A buffer PipeWire took back meanwhile, or one handed back twice: its fence just closes.
        if (!found || !found->lends(message.buffer)) return;
        if (message.fence) {
            pollfd fence{message.fence->get(), POLLIN, 0};
            const int ready = ::poll(&fence, 1, fence_wait_ms);
            if (ready != 1)
                log::warn(log_target, "a cast frame's GPU fence did not signal in time", {Field::plain("ready", ready)});
            message.fence.reset();
        }
        (void)found->filled({std::move(message.damage), message.cursor, message.buffer});
    }

    void on(ToPipewire::NeedBuffer& message) {
        if (auto found = cast(message.id)) found->process_soon();
    }

    void on(ToPipewire::End& message) {
        if (auto found = cast(message.id)) found->end(std::move(message.ended));
    }

    // Only errors on the core object itself mean the connection is lost. Errors reported for other
    // ids are ignored here.
    static void core_error(void* data, std::uint32_t id, int, int, const char* message) {
        if (id != PW_ID_CORE) return;
        if (auto producer = static_cast<std::weak_ptr<Producer>*>(data)->lock()) producer->lost(message ? message : "");
    }

    // Every cast gets a Failed end with the daemon's message, and then the connection itself is
    // queued for reaping.
    void lost(const std::string& message) {
        log::warn(log_target, "PipeWire connection lost; ending every cast", {Field::plain("message", message)});
        // Ending a cast only queues its reaping, so the map stays as it is meanwhile.
        for (auto& [id, cast] : casts_) cast->end({lifecycle::Ended::Kind::Failed, message});
        // These ids belong to the old registry. Clearing them keeps ids from a new connection from
        // matching stale entries.
        links_.clear();
        (void)shared_->reap.send({Reap::Connection{}});
    }

    // Only Link globals with properties and a parseable output node reach linked. Other types, and
    // any call after the Producer is gone, stop here.
    static void global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props) {
        auto producer = static_cast<std::weak_ptr<Producer>*>(data)->lock();
        if (!producer || !type || std::string_view(type) != PW_TYPE_INTERFACE_Link || !props) return;
        auto node = node_number(spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE));
        if (node) producer->linked(id, *node);
    }

    static void global_remove(void* data, std::uint32_t id) {
        if (auto producer = static_cast<std::weak_ptr<Producer>*>(data)->lock()) producer->unlinked(id);
    }

    // Counts the link once, against the first cast whose node equals the link's output node. Links
    // to nodes that are not casts are ignored.
    void linked(std::uint32_t link, std::uint32_t node) {
        for (auto& [id, cast] : casts_) {
            if (cast->node() != node) continue;
            log::debug(log_target, "a consumer linked to a cast",
                       {Field::plain("link", link), Field::plain("stream", id.value)});
            links_[link] = id;
            ++cast->lifecycle().consumers;
            return;
        }
    }

    // Example: with two consumers linked the count is 2. The first removal leaves 1, and the
    // second reaches 0 and ends the cast with ConsumerLeft. The guard keeps a count already at 0
    // from wrapping.
    void unlinked(std::uint32_t link) {
        auto found = links_.find(link);
        if (found == links_.end()) return;
        const StreamId id = found->second;
        links_.erase(found);
        auto record = cast(id);
        if (!record) return;
        log::debug(log_target, "a consumer unlinked from a cast",
                   {Field::plain("link", link), Field::plain("stream", id.value)});
        auto& consumers = record->lifecycle().consumers;
        if (consumers > 0 && --consumers == 0) record->end({lifecycle::Ended::Kind::ConsumerLeft, {}});
    }

    pw_context* context_;
    std::shared_ptr<Shared> shared_;
    // Null until the first cast starts, and null again after a Reap::Connection.
    std::unique_ptr<Connection> connection_;
    std::map<StreamId, std::shared_ptr<Cast>> casts_;
    // Maps a registry link id to the stream it feeds.
    std::map<std::uint32_t, StreamId> links_;
};

// A channel's receiving end and where its messages go, watched by the loop.
template <class T>
struct Watch {
    PipeReceiver<T> receiver;
    std::function<void(T)> handle;

    // The loop calls this when the pipe is readable, and every pending message is drained into
    // handle. The loop source keeps a raw pointer to the Watch, so the Watch must outlive the
    // source.
    static void ready(void* data, int, std::uint32_t) {
        auto* watch = static_cast<Watch*>(data);
        watch->receiver.drain(watch->handle);
    }
};

// Everything made here stays alive while pw_main_loop_run blocks. The watches and the producer
// live on this thread's stack.
void run(Sender<ToWayland> tell, std::optional<std::string> node, const std::string& gbm_library,
         PipeReceiver<ToPipewire> messages) {
    ::pthread_setname_np(::pthread_self(), "pipewire");
    static std::once_flag initialised;
    // pw_init runs once per process, even if several producer threads are spawned.
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    pw_main_loop* main_loop = pw_main_loop_new(nullptr);
    // Making the loop and context does not contact the daemon; that first happens in
    // Producer::core.
    check(main_loop != nullptr, "a PipeWire loop needs no daemon");
    pw_loop* loop = pw_main_loop_get_loop(main_loop);
    pw_context* context = pw_context_new(loop, nullptr, 0);
    check(context != nullptr, "a PipeWire context needs no daemon");

    // With no node, or a library that fails to open, gbm stays empty and casts negotiate shared
    // memory only.
    std::optional<Gbm> gbm;
    if (node) {
        auto opened = Gbm::open_library(gbm_library, *node);
        if (opened) gbm.emplace(std::move(opened).value());
        else log::warn(log_target, "casts offer shm only", {Field::plain("why", opened.error().message())});
    }
    auto reap = pipe_channel<Reap>();
    check(reap.ok(), "the PipeWire thread's reap channel has a pipe");
    auto [reap_sender, reap_receiver] = std::move(reap).value();

    auto shared = std::make_shared<Shared>(Shared{std::move(tell), cursor::arrow(), std::move(reap_sender), std::move(gbm)});
    auto producer = std::make_shared<Producer>(context, shared);
    // Set before the loop runs, so it is in place before core can copy it.
    producer->self = producer;

    Watch<ToPipewire> to_pipewire{std::move(messages), [&](ToPipewire message) { producer->handle(std::move(message)); }};
    Watch<Reap> reaping{std::move(reap_receiver), [&](Reap message) { producer->reap(std::move(message)); }};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    // Both channels are watched for readability on this loop. Their handlers call into the
    // producer only from this thread.
    check(pw_loop_add_io(loop, to_pipewire.receiver.fd(), SPA_IO_IN, false, &Watch<ToPipewire>::ready, &to_pipewire) != nullptr,
          "the PipeWire loop watches its channels");
    check(pw_loop_add_io(loop, reaping.receiver.fd(), SPA_IO_IN, false, &Watch<Reap>::ready, &reaping) != nullptr,
          "the PipeWire loop watches its channels");
#pragma GCC diagnostic pop
    pw_main_loop_run(main_loop);
}

}  // namespace

ToPipewireSender spawn(Sender<ToWayland> tell, std::optional<std::string> node) {
    return spawn(std::move(tell), std::move(node), Gbm::library_name);
}

ToPipewireSender spawn(Sender<ToWayland> tell, std::optional<std::string> node, std::string gbm_library) {
    auto channel = pipe_channel<ToPipewire>();
    check(channel.ok(), "the PipeWire thread's channel has a pipe");
    auto [sender, receiver] = std::move(channel).value();
    // The thread is detached. The returned sender is the only way to reach it, and the receiver
    // moves into the thread.
    auto started = Thread::spawn_detached("pipewire", [tell = std::move(tell), node = std::move(node),
                                                       gbm_library = std::move(gbm_library),
                                                       receiver = std::move(receiver)]() mutable {
        run(std::move(tell), std::move(node), gbm_library, std::move(receiver));
    });
    check(started.ok(), "the PipeWire thread starts");
    return sender;
}

}  // namespace velmora::compositor::casting::producer

#include "velmora/dbus/connection.hpp"

#include <sys/eventfd.h>

#include <cerrno>

#include "core.hpp"
#include "handles.hpp"
#include "loop.hpp"
#include "velmora/dbus/signature.hpp"
#include "velmora/invariant.hpp"

namespace velmora::dbus {

namespace {

constexpr const char* bus_service = "org.freedesktop.DBus";
constexpr const char* bus_path = "/org/freedesktop/DBus";

bool is_standard_interface(const std::string& name) {
    return name == "org.freedesktop.DBus.Properties" ||
           name == "org.freedesktop.DBus.Introspectable" || name == "org.freedesktop.DBus.Peer";
}

void check_args(const std::vector<Arg>& args) {
    for (const Arg& arg : args) {
        check(is_complete_type(arg.type), "every argument is of one complete type");
    }
}

// Descriptions are the program's own: a bad one is a fault of the program.
void check_description(const Interface& interface) {
    check(is_valid_interface_name(interface.name), "a served interface has a valid name");
    check(!is_standard_interface(interface.name), "the standard interfaces are the layer's own");
    for (const Method& method : interface.methods) {
        check(static_cast<bool>(method.handler), "every served method has a handler");
        check_args(method.in);
        check_args(method.out);
    }
    for (const Property& property : interface.properties) {
        check(is_complete_type(property.type), "every property is of one complete type");
        check(static_cast<bool>(property.get), "every property can be read");
    }
    for (const SignalDecl& signal : interface.signals) check_args(signal.args);
}

}  // namespace

Subscription::Subscription(std::shared_ptr<detail::Core> core, uint64_t id)
    : core_(std::move(core)), id_(id) {}

Subscription::Subscription(Subscription&& other) noexcept
    : core_(std::move(other.core_)), id_(other.id_) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        release();
        core_ = std::move(other.core_);
        id_ = other.id_;
    }
    return *this;
}

Subscription::~Subscription() { release(); }

void Subscription::release() {
    if (!core_) return;
    const std::shared_ptr<detail::Core> core = std::move(core_);
    core->post([id = id_](detail::Loop& loop) { loop.unsubscribe(id); });
}

Connection::Connection(std::shared_ptr<detail::Core> core, Thread thread)
    : core_(std::move(core)), thread_(std::move(thread)) {}

Result<Connection, Error> Connection::open(Bus bus, std::string thread_name, Timeout calls) {
    sd_bus* raw = nullptr;
    const int r = bus == Bus::Session ? sd_bus_open_user(&raw) : sd_bus_open_system(&raw);
    if (r < 0) return fail(Error::from_errno(-r));
    return start(detail::OpenedBus{detail::BusPtr(raw)}, std::move(thread_name), calls);
}

Result<Connection, Error> Connection::open_address(const std::string& address,
                                                   std::string thread_name, Timeout calls) {
    sd_bus* raw = nullptr;
    int r = sd_bus_new(&raw);
    if (r < 0) return fail(Error::from_errno(-r));
    detail::BusPtr bus(raw);
    r = sd_bus_set_address(bus.get(), address.c_str());
    if (r < 0) return fail(Error::from_errno(-r));
    r = sd_bus_set_bus_client(bus.get(), 1);
    if (r < 0) return fail(Error::from_errno(-r));
    r = sd_bus_start(bus.get());
    if (r < 0) return fail(Error::from_errno(-r));
    return start(detail::OpenedBus{std::move(bus)}, std::move(thread_name), calls);
}

Result<Connection, Error> Connection::start(detail::OpenedBus opened, std::string thread_name, Timeout calls) {
    if (calls.usec() != 0) {
        const int set = sd_bus_set_method_call_timeout(opened.bus.get(), calls.usec());
        if (set < 0) return fail(Error::from_errno(-set));
    }
    // Waits for the bus's greeting, so that a bus that does not take us fails here.
    const char* unique = nullptr;
    const int r = sd_bus_get_unique_name(opened.bus.get(), &unique);
    if (r < 0) return fail(Error::from_errno(-r));
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return fail(Error::from_errno(errno));
    auto core = std::make_shared<detail::Core>(detail::Descriptor(wake), unique);
    auto thread = Thread::spawn(std::move(thread_name), [core, bus = std::move(opened.bus)]() mutable {
        detail::Loop loop(core, std::move(bus));
        loop.run();
    });
    if (!thread) return fail(Error::from_errno(thread.error().code()));
    return Connection(std::move(core), std::move(thread).value());
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        stop();
        core_ = std::move(other.core_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Connection::~Connection() { stop(); }

void Connection::stop() {
    if (!core_) return;
    check(!core_->on_loop_thread(), "a connection is not dropped on its own thread");
    core_->request_stop();
    thread_.join();
    core_.reset();
}

const std::string& Connection::unique_name() const { return core_->unique_name(); }

bool Connection::is_open() const { return core_ && !core_->closed(); }

void Connection::when_closed(std::function<void()> action) { core_->when_closed(std::move(action)); }

Result<RequestNameReply, Error> Connection::request_name(const std::string& name, NameFlags flags) {
    auto reply = call({bus_service, bus_path, bus_service, "RequestName",
                       pack(name, static_cast<uint32_t>(flags))});
    if (!reply) return fail(std::move(reply).error());
    auto code = reply->read<uint32_t>();
    if (!code) return fail(std::move(code).error());
    const uint32_t value = std::get<0>(*code);
    if (value < 1 || value > 4) {
        return fail(Error::failed("the bus answered RequestName with " + std::to_string(value)));
    }
    return static_cast<RequestNameReply>(value);
}

Result<Message, Error> Connection::call(MethodCall call, Timeout timeout) {
    if (core_->on_loop_thread()) return core_->loop().call_here(call, timeout);
    auto promise = std::make_shared<std::promise<Result<Message, Error>>>();
    auto future = promise->get_future();
    const bool posted = core_->post([promise, call = std::move(call), timeout](detail::Loop& loop) {
        loop.call_async(call, timeout, [promise](Result<Message, Error> reply) {
            promise->set_value(std::move(reply));
        });
    });
    if (!posted) return fail(Error::disconnected());
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fail(Error::disconnected());
    }
}

void Connection::call_async(MethodCall call, std::function<void(Result<Message, Error>)> on_reply,
                            Timeout timeout) {
    auto shared = std::make_shared<std::function<void(Result<Message, Error>)>>(std::move(on_reply));
    const bool posted = core_->post([shared, call = std::move(call), timeout](detail::Loop& loop) {
        loop.call_async(call, timeout, std::move(*shared));
    });
    if (!posted) (*shared)(fail(Error::disconnected()));
}

Result<Unit, Error> Connection::call_no_reply(MethodCall call) {
    return core_->run<Unit>([call = std::move(call)](detail::Loop& loop) { return loop.call_no_reply(call); });
}

Result<Unit, Error> Connection::emit(Signal signal) {
    return core_->run<Unit>(
        [signal = std::move(signal)](detail::Loop& loop) { return loop.emit(signal); });
}

Result<bool, Error> Connection::add_interface(const std::string& path, Interface interface) {
    check_description(interface);
    if (!is_valid_object_path(path)) {
        return fail(Error::invalid_args("\"" + path + "\" is not an object path"));
    }
    auto shared = std::make_shared<const Interface>(std::move(interface));
    return core_->run<bool>(
        [path, shared](detail::Loop& loop) { return loop.add_interface(path, shared); });
}

Result<bool, Error> Connection::remove_interface(const std::string& path,
                                                 const std::string& interface) {
    return core_->run<bool>(
        [path, interface](detail::Loop& loop) { return loop.remove_interface(path, interface); });
}

Result<Subscription, Error> Connection::subscribe(const std::string& match_rule,
                                                  std::function<void(const Message&)> handler) {
    auto id = core_->run<uint64_t>([match_rule, handler = std::move(handler)](detail::Loop& loop) {
        return loop.subscribe(match_rule, handler);
    });
    if (!id) return fail(std::move(id).error());
    return Subscription(core_, *id);
}

Result<SignalQueue, Error> Connection::queue(const std::string& match_rule, std::size_t bound) {
    auto shared = std::make_shared<SignalQueue::Shared>();
    shared->bound = bound;
    auto subscribed = subscribe(match_rule, [weak = std::weak_ptr(shared)](const Message& message) {
        const auto shared = weak.lock();
        if (!shared) return;
        std::lock_guard hold(shared->lock);
        if (shared->overflowed) return;
        if (shared->messages.size() >= shared->bound) {
            shared->overflowed = true;
        } else {
            shared->messages.push_back(message);
        }
        shared->changed.notify_all();
    });
    if (!subscribed) return fail(std::move(subscribed).error());
    when_closed([weak = std::weak_ptr(shared)] {
        const auto shared = weak.lock();
        if (!shared) return;
        std::lock_guard hold(shared->lock);
        shared->ended = true;
        shared->changed.notify_all();
    });
    return SignalQueue(std::move(shared), std::move(subscribed).value());
}

Result<std::optional<Message>, Error> SignalQueue::next() {
    std::unique_lock hold(shared_->lock);
    shared_->changed.wait(hold, [&] { return !shared_->messages.empty() || shared_->ended || shared_->overflowed; });
    if (!shared_->messages.empty()) {
        Message message = std::move(shared_->messages.front());
        shared_->messages.pop_front();
        return std::optional<Message>(std::move(message));
    }
    if (shared_->overflowed) {
        return fail(Error::failed("more than " + std::to_string(shared_->bound) +
                                  " signals waited unread, and the later ones were lost"));
    }
    return std::optional<Message>();
}

Result<Subscription, Error> Connection::watch_name_owner(
    std::function<void(const NameOwnerChange&)> handler, const std::string& name) {
    // Bus names hold no quotes; one that does cannot be put in a rule.
    if (name.find('\'') != std::string::npos) {
        return fail(Error::invalid_args("\"" + name + "\" is not a bus name"));
    }
    std::string rule = std::string("type='signal',sender='") + bus_service + "',path='" + bus_path +
                       "',interface='" + bus_service + "',member='NameOwnerChanged'";
    if (!name.empty()) rule += ",arg0='" + name + "'";
    return subscribe(rule, [handler = std::move(handler)](const Message& message) {
        // Only the bus itself speaks for names.
        if (message.sender != bus_service) return;
        auto body = message.read<std::string, std::string, std::string>();
        if (!body) return;
        auto& [name, old_owner, new_owner] = *body;
        handler(NameOwnerChange{std::move(name), std::move(old_owner), std::move(new_owner)});
    });
}

}  // namespace velmora::dbus

#include "loop.hpp"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <climits>

#include "codec.hpp"
#include "velmora/log.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::dbus::detail {

namespace {

constexpr const char* target = "velmora_dbus";

uint64_t monotonic_usec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

const char* or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

Loop::Loop(std::shared_ptr<Core> core, BusPtr bus) : core_(std::move(core)), bus_(std::move(bus)) {
    core_->attach(*this);
}

Loop::~Loop() {
    // Reached early only when a handler broke an invariant: what is still queued is dropped,
    // and its waiters learn that the connection is gone.
    core_->close();
    core_->detach();
}

void Loop::run() {
    for (;;) {
        for (Task& task : core_->take_tasks()) task(*this);
        retired_.clear();
        if (core_->stop_requested()) break;
        const int r = sd_bus_process(bus_.get(), nullptr);
        if (r < 0) {
            log::debug(target, "the bus connection ended",
                       {log::Field::plain("why", SysError(-r).text())});
            break;
        }
        if (r > 0) continue;
        if (!wait()) break;
    }
    finish();
}

bool Loop::wait() {
    const int fd = sd_bus_get_fd(bus_.get());
    const int events = sd_bus_get_events(bus_.get());
    if (fd < 0 || events < 0) return false;
    uint64_t until = 0;
    int timeout_ms = -1;
    if (sd_bus_get_timeout(bus_.get(), &until) >= 0 && until != UINT64_MAX) {
        const uint64_t now = monotonic_usec();
        const uint64_t left_ms = until <= now ? 0 : (until - now + 999) / 1000;
        timeout_ms = left_ms > INT_MAX ? INT_MAX : static_cast<int>(left_ms);
    }
    pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {core_->wake_fd(), POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return false;
    if (fds[1].revents & POLLIN) core_->drain_wake();
    return true;
}

void Loop::finish() {
    closing_ = true;
    // Work queued before the end still runs, so that every waiter gets its answer.
    for (Task& task : core_->close()) task(*this);
    auto calls = std::exchange(calls_, {});
    for (auto& [id, call] : calls) call->on_reply(fail(Error::disconnected()));
    incoming_.clear();
    matches_.clear();
    objects_.clear();
    retired_.clear();
    core_->run_closing_actions();
}

Result<MessagePtr, Error> Loop::build_call(const MethodCall& call) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus_.get(), &raw, or_null(call.destination),
                                           call.path.c_str(), or_null(call.interface),
                                           call.member.c_str());
    if (r < 0) return fail(build_error("the method call " + call.member, -r));
    MessagePtr message(raw);
    r = append_body(message.get(), call.body);
    if (r < 0) return fail(build_error("the method call " + call.member, -r));
    return message;
}

Result<Message, Error> Loop::call_here(const MethodCall& call, Timeout timeout) {
    if (closing_) return fail(Error::disconnected());
    auto built = build_call(call);
    if (!built) return fail(std::move(built).error());
    ErrorBuffer error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call(bus_.get(), built->get(), timeout.usec(), error.get(), &raw);
    MessagePtr reply(raw);
    if (r < 0) {
        if (sd_bus_error_is_set(error.get())) {
            return fail(Error{error.get()->name, error.get()->message ? error.get()->message : ""});
        }
        // Asynchronous calls report a time-out as NoReply; so does this one.
        if (r == -ETIMEDOUT) return fail(Error{error_name::no_reply, "Method call timed out"});
        return fail(Error::from_errno(-r));
    }
    return decode(reply.get(), Received::reply);
}

void Loop::call_async(const MethodCall& call, Timeout timeout, ReplyHandler on_reply) {
    if (closing_) {
        on_reply(fail(Error::disconnected()));
        return;
    }
    auto built = build_call(call);
    if (!built) {
        on_reply(fail(std::move(built).error()));
        return;
    }
    auto pending = std::make_unique<PendingCall>();
    pending->loop = this;
    pending->id = next_id_++;
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_call_async(bus_.get(), &slot, built->get(), &Loop::on_reply,
                                    pending.get(), timeout.usec());
    if (r < 0) {
        on_reply(fail(Error::from_errno(-r)));
        return;
    }
    pending->slot.reset(slot);
    pending->on_reply = std::move(on_reply);
    const uint64_t id = pending->id;
    calls_.emplace(id, std::move(pending));
}

int Loop::on_reply(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<PendingCall*>(userdata);
    Loop& loop = *pending->loop;
    const auto found = loop.calls_.find(pending->id);
    if (found == loop.calls_.end()) return 0;
    std::unique_ptr<PendingCall> record = std::move(found->second);
    loop.calls_.erase(found);
    ReplyHandler on_reply = std::move(record->on_reply);
    loop.retire(std::move(record));
    if (sd_bus_message_is_method_error(message, nullptr)) {
        on_reply(fail(error_of(message)));
    } else {
        on_reply(decode(message, Received::reply));
    }
    return 1;
}

Result<Unit, Error> Loop::call_no_reply(const MethodCall& call) {
    if (closing_) return fail(Error::disconnected());
    auto built = build_call(call);
    if (!built) return fail(std::move(built).error());
    int r = sd_bus_message_set_expect_reply(built->get(), 0);
    if (r < 0) return fail(build_error("the method call " + call.member, -r));
    r = sd_bus_send(bus_.get(), built->get(), nullptr);
    if (r < 0) return fail(Error::from_errno(-r));
    return Unit{};
}

Result<Unit, Error> Loop::emit(const Signal& signal) {
    if (closing_) return fail(Error::disconnected());
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_signal(bus_.get(), &raw, signal.path.c_str(),
                                      signal.interface.c_str(), signal.member.c_str());
    if (r < 0) return fail(build_error("the signal " + signal.member, -r));
    MessagePtr message(raw);
    if (!signal.destination.empty()) {
        r = sd_bus_message_set_destination(message.get(), signal.destination.c_str());
        if (r < 0) return fail(build_error("the signal " + signal.member, -r));
    }
    r = append_body(message.get(), signal.body);
    if (r < 0) return fail(build_error("the signal " + signal.member, -r));
    r = sd_bus_send(bus_.get(), message.get(), nullptr);
    if (r < 0) return fail(Error::from_errno(-r));
    return Unit{};
}

Result<uint64_t, Error> Loop::subscribe(const std::string& rule, SignalHandler handler) {
    if (closing_) return fail(Error::disconnected());
    auto match = std::make_unique<Match>();
    match->handler = std::make_shared<SignalHandler>(std::move(handler));
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_add_match(bus_.get(), &slot, rule.c_str(), &Loop::on_match, match.get());
    if (r < 0) return fail(Error::from_errno(-r));
    match->slot.reset(slot);
    const uint64_t id = next_id_++;
    matches_.emplace(id, std::move(match));
    return id;
}

void Loop::unsubscribe(uint64_t id) {
    const auto found = matches_.find(id);
    if (found == matches_.end()) return;
    retire(std::move(found->second));
    matches_.erase(found);
}

int Loop::on_match(sd_bus_message* message, void* userdata, sd_bus_error*) {
    // A copy, so that a handler may drop its own subscription.
    const std::shared_ptr<SignalHandler> handler = static_cast<Match*>(userdata)->handler;
    auto decoded = decode(message, Received::call_or_signal);
    if (!decoded) {
        log::debug(target, "a message that matched a subscription could not be read",
                   {log::Field::plain("why", decoded.error().text())});
        return 0;
    }
    (*handler)(*decoded);
    // Zero lets every other subscription see the message too.
    return 0;
}

}  // namespace velmora::dbus::detail

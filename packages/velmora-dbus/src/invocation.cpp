#include "core.hpp"
#include "loop.hpp"
#include "velmora/dbus/interface.hpp"
#include "velmora/invariant.hpp"

namespace velmora::dbus {

Invocation::Invocation(std::shared_ptr<detail::Core> core, uint64_t id, Message message)
    : core_(std::move(core)), id_(id), message_(std::move(message)) {}

Invocation::Invocation(Invocation&& other) noexcept
    : core_(std::move(other.core_)), id_(other.id_), message_(std::move(other.message_)) {}

Invocation& Invocation::operator=(Invocation&& other) noexcept {
    if (this != &other) {
        if (core_) reply_error(Error::failed("the method ended without an answer"));
        core_ = std::move(other.core_);
        id_ = other.id_;
        message_ = std::move(other.message_);
    }
    return *this;
}

Invocation::~Invocation() {
    if (core_) reply_error(Error::failed("the method ended without an answer"));
}

void Invocation::with_sender_pid(Invocation invocation,
                                 std::function<void(Invocation, std::optional<uint32_t>)> then) {
    const std::string sender = invocation.message_.sender;
    if (sender.empty() || !invocation.core_) return then(std::move(invocation), std::nullopt);
    const std::shared_ptr<detail::Core> core = invocation.core_;
    // Shared cells, as tasks are copied; asked without blocking the connection's thread.
    auto held = std::make_shared<std::optional<Invocation>>(std::move(invocation));
    auto after = std::make_shared<std::function<void(Invocation, std::optional<uint32_t>)>>(std::move(then));
    core->post([held, after, sender](detail::Loop& loop) {
        loop.call_async({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", pack(sender)},
                        Timeout::standard(), [held, after](Result<Message, Error> reply) {
                            std::optional<uint32_t> pid;
                            if (reply)
                                if (auto read = reply->read<uint32_t>()) pid = std::get<0>(*read);
                            (*after)(std::move(**held), pid);
                        });
    });
}

void Invocation::reply(Body body) {
    answer([id = id_, body = std::move(body)](detail::Loop& loop) mutable {
        loop.answer(id, std::move(body));
    });
}

void Invocation::reply_error(Error error) {
    answer([id = id_, error = std::move(error)](detail::Loop& loop) { loop.answer_error(id, error); });
}

void Invocation::answer(std::function<void(detail::Loop&)> task) {
    check(core_ != nullptr, "a method call is answered once");
    const std::shared_ptr<detail::Core> core = std::move(core_);
    // When the connection has closed there is nobody left to answer.
    core->post(std::move(task));
}

}  // namespace velmora::dbus

// The dialog queue: the registry behind one lock, published whole on every change.
#include "velmora/compositor/portals/queue.hpp"

#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/callers.hpp"
#include "velmora/compositor/portals/limits.hpp"
#include "velmora/compositor/portals/request.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor::portals {

namespace {
// The log target for queue warnings and debug lines.
constexpr const char* queue_target = "velmora_compositor::portals::queue";

// The answer given for every refusal decided in this file.
protocol::PortalAnswer queue_refused() { return protocol::PortalAnswer::Refused{}; }

// The caller's texts cut to their limits; false when the record is still too long to show.
bool bounded(std::string& app_id, protocol::PortalKind& kind) {
    // The app id is cut at a UTF-8 boundary and the kind's texts are cut before measuring, so only
    // a record still too long after cutting is refused.
    if (app_id.size() > label_limit) app_id = utf8::cut(app_id, label_limit);
    cut_texts(kind);
    const std::size_t size = record_size(kind);
    if (size <= dialog_record_limit) return true;
    log::warn(queue_target, "a portal dialog is too long to show; refused",
              {log::Field::text("app_id", app_id), log::Field::plain("bytes", size),
               log::Field::plain("limit", dialog_record_limit)});
    return false;
}
}  // namespace

// Ends this object's own listing before taking the other's. Moving the shared pointer leaves the
// other's empty, so its destructor will not end the id now held here.
Listed& Listed::operator=(Listed&& other) noexcept {
    if (this != &other) {
        if (queue_) queue_->end(id_);
        queue_ = std::move(other.queue_);
        id_ = other.id_;
    }
    return *this;
}

Listed::~Listed() {
    if (queue_) queue_->end(id_);
}

// call_once lets exactly one listener in; a second call fails the check. The release store comes
// after listener_ is set, so a reader that sees true also sees the listener.
void Queue::listen(Listener listener) {
    bool first = false;
    std::call_once(listened_, [&] {
        first = true;
        std::lock_guard hold(lock_);
        listener_ = std::move(listener);
        listening_.store(true, std::memory_order_release);
    });
    check(first, "the portal queue has one listener");
}

// The acquire load pairs with listen's release store: null until a listener is set, and from then
// on its address.
const Listener* Queue::listener() const {
    return listening_.load(std::memory_order_acquire) ? &listener_ : nullptr;
}

std::variant<std::uint32_t, Queue::Unqueued> Queue::submit(std::string app_id, const std::string& window,
                                                           protocol::PortalKind kind,
                                                           Replier<protocol::PortalAnswer> replier) {
    // Each Unqueued returns the replier, so the caller still owns the reply and decides how to
    // refuse.
    const Listener* heard = listener();
    if (heard == nullptr) return Unqueued{Unqueued::Why::no_shell, std::move(replier)};
    if (!bounded(app_id, kind)) return Unqueued{Unqueued::Why::too_long, std::move(replier)};
    std::lock_guard hold(lock_);
    // The connection is checked again under the lock, after the cutting in bounded.
    if (!heard->connected()) return Unqueued{Unqueued::Why::no_shell, std::move(replier)};
    // Only dialogs that show the desk count against desk_dialogs_limit; other kinds are not
    // limited here.
    if (shows_the_desk(kind) && registry_.count_waiting(shows_the_desk) >= desk_dialogs_limit) {
        log::warn(queue_target, "as many dialogs show the desk as may; another is refused",
                  {log::Field::plain("limit", desk_dialogs_limit)});
        return Unqueued{Unqueued::Why::desk_shown, std::move(replier)};
    }
    auto parent = heard->parent_window_app(window);
    // The id of the newly added dialog. The change is not published here; asked publishes it after
    // putting up the request object.
    return registry_.add(std::move(app_id), std::move(parent), std::move(kind), std::move(replier));
}

// The caller holds lock_, and each change republishes the whole registry with the capturing
// sessions, not a difference.
void Queue::publish_locked() {
    if (const Listener* heard = listener()) heard->publish(registry_.items(), registry_.capturing());
}

void Queue::publish() {
    std::lock_guard hold(lock_);
    publish_locked();
}

// The withdrawn dialog's waiter is refused only after the lock is released, so nothing it runs on
// waking holds the queue.
void Queue::withdraw(std::uint32_t id) {
    std::optional<Replier<protocol::PortalAnswer>> removed;
    {
        std::lock_guard hold(lock_);
        removed = registry_.withdraw(id);
        publish_locked();
    }
    if (removed) std::move(*removed).send(queue_refused());
}

// The lock is released before any reply is sent. A refused answer is logged and returned to the
// caller, and nothing is sent.
std::optional<Refusal> Queue::answer(std::uint32_t id, protocol::PortalAnswer answer) {
    std::variant<Replier<protocol::PortalAnswer>, Refusal> outcome = Refusal::NoSuchRequest;
    {
        std::lock_guard hold(lock_);
        outcome = registry_.answer(id, answer);
        publish_locked();
    }
    if (const auto* refusal = std::get_if<Refusal>(&outcome)) {
        log::debug(queue_target, "a portal answer was dropped",
                   {log::Field::plain("id", id), log::Field::plain("why", host::portals::refusal_text(*refusal))});
        return *refusal;
    }
    std::move(std::get<Replier<protocol::PortalAnswer>>(outcome)).send(std::move(answer));
    return std::nullopt;
}

// The stop action is taken out but never run, unlike in stop. Keeping it in a local destroys it
// only after the lock is released.
void Queue::end(std::uint32_t id) {
    std::optional<OnStop> dropped;
    {
        std::lock_guard hold(lock_);
        dropped = registry_.end(id);
        publish_locked();
    }
}

// The stop action runs after the lock is released. An empty action still counts as stopped, and
// false means the session had already ended.
bool Queue::stop(std::uint32_t id) {
    std::optional<OnStop> action;
    {
        std::lock_guard hold(lock_);
        action = registry_.end(id);
        publish_locked();
    }
    if (!action) {
        log::debug(queue_target, "a stop came for a session that has ended", {log::Field::plain("id", id)});
        return false;
    }
    if (*action) (*action)();
    return true;
}

// Unlike submit, hold never refuses: nothing is measured, and no listener only means no parent
// app. The reply's receiving end is dropped, so no one waits for this dialog's answer.
std::uint32_t Queue::hold(std::string app_id, const std::string& window, protocol::PortalKind kind) {
    const Listener* heard = listener();
    std::optional<std::string> parent = heard != nullptr ? heard->parent_window_app(window) : std::nullopt;
    // Nobody waits to be refused: what does not fit is cut further.
    if (app_id.size() > label_limit) app_id = utf8::cut(app_id, label_limit);
    cut_texts(kind);
    auto [replier, unheard] = reply_slot<protocol::PortalAnswer>();
    std::lock_guard hold(lock_);
    const std::uint32_t id = registry_.add(std::move(app_id), std::move(parent), std::move(kind), std::move(replier));
    publish_locked();
    return id;
}

// The returned Listed ends the session when destroyed. shared_from_this requires the queue to be
// owned by a shared_ptr.
Listed Queue::begin(std::string app_id, protocol::CapturingKind what, OnStop on_stop) {
    // Listed to the shell as a dialog's is: a direct caller may name itself with anything.
    if (app_id.size() > label_limit) app_id = utf8::cut(app_id, label_limit);
    std::uint32_t id = 0;
    {
        std::lock_guard hold(lock_);
        id = registry_.begin(std::move(app_id), std::move(what), std::move(on_stop));
        publish_locked();
    }
    return Listed(shared_from_this(), id);
}

// Republishes even when no such id was found.
bool Queue::revise(std::uint32_t id, const std::function<void(protocol::PortalKind&)>& change) {
    std::lock_guard hold(lock_);
    const bool found = registry_.revise(id, change);
    publish_locked();
    return found;
}

// The handle map has its own lock, so lookups never wait on the dialog registry. One sender and
// handle may map to several ids.
std::vector<std::uint32_t> Queue::requested_at(const std::string& sender, const std::string& handle) const {
    std::lock_guard hold(handles_lock_);
    std::vector<std::uint32_t> ids;
    const auto [first, last] = handles_.equal_range({sender, handle});
    for (auto it = first; it != last; ++it) ids.push_back(it->second);
    return ids;
}

void Queue::requested(const std::string& sender, const std::string& handle, std::uint32_t id) {
    std::lock_guard hold(handles_lock_);
    handles_.emplace(std::pair(sender, handle), id);
}

// Only the first entry with this id is erased; other ids under the same sender and handle stay.
void Queue::request_ended(const std::string& sender, const std::string& handle, std::uint32_t id) {
    std::lock_guard hold(handles_lock_);
    const auto [first, last] = handles_.equal_range({sender, handle});
    for (auto it = first; it != last; ++it) {
        if (it->second != id) continue;
        handles_.erase(it);
        return;
    }
}

namespace {

// Steps shared by both ways of asking; `opened` puts up and `closed` takes down what lets
// the application end the dialog.
protocol::PortalAnswer asked(const std::shared_ptr<Queue>& queue, std::string app_id, const std::string& window,
                             protocol::PortalKind kind, const std::optional<std::string>& handle,
                             const std::function<void(std::uint32_t)>& opened,
                             const std::function<void(std::uint32_t)>& closed) {
    // The order matters: submit, then opened puts up the way to cancel, then publish, then wait,
    // then closed. An empty wait result becomes a refusal.
    auto [replier, reply] = reply_slot<protocol::PortalAnswer>();
    auto submitted = queue->submit(std::move(app_id), window, std::move(kind), std::move(replier));
    if (const auto* unqueued = std::get_if<Queue::Unqueued>(&submitted)) {
        // A dialog refused for what it holds has said so already.
        if (unqueued->why != Queue::Unqueued::Why::no_shell) return queue_refused();
        constexpr const char* nobody = "no shell is listening for portal dialogs; refused";
        if (handle) {
            log::debug(queue_target, nobody, {log::Field::text("handle", *handle)});
        } else {
            log::debug(queue_target, nobody);
        }
        return queue_refused();
    }
    const std::uint32_t id = std::get<std::uint32_t>(submitted);
    opened(id);
    queue->publish();
    std::optional<protocol::PortalAnswer> answer = reply.wait();
    closed(id);
    return answer ? std::move(*answer) : queue_refused();
}

}  // namespace

protocol::PortalAnswer ask(PortalBus& bus, const std::shared_ptr<Queue>& queue, const std::string& handle,
                           std::string app_id, const std::string& window, protocol::PortalKind kind) {
    // The sender is read once, before the lambdas, so put-up and take-down use the same caller.
    const std::string sender = caller_answered();
    bool served = false;
    const auto opened = [&](std::uint32_t id) {
        queue->requested(sender, handle, id);
        auto put_up = bus.with([&](dbus::Connection& connection) {
            return connection.add_interface(handle, request_interface(queue, id, sender));
        });
        // served is true only when the object was put up by this call: a connection exists,
        // add_interface succeeded and it reported the object added.
        served = put_up && *put_up && put_up->value();
        if (!served) {
            std::string why = "the portal has left the bus";
            if (put_up && !*put_up) why = put_up->error().text();
            if (put_up && *put_up) why = "another request object stands at the handle";
            log::warn(queue_target, "a portal request cannot be closed by its application",
                      {log::Field::plain("why", why), log::Field::text("handle", handle)});
        }
        // Its caller may have left the bus before there was a dialog to withdraw.
        if (callers().abandoned(sender, handle)) queue->withdraw(id);
    };
    // Runs after the answer arrives or the wait ends.
    const auto closed = [&](std::uint32_t id) {
        queue->request_ended(sender, handle, id);
        // Only what this call put up comes down: another caller's object at the handle stays.
        if (served)
            bus.with([&](dbus::Connection& connection) { return connection.remove_interface(handle, request_interface_name); });
    };
    return asked(queue, std::move(app_id), window, std::move(kind), handle, opened, closed);
}

// With no handle there is no request object, so the application cannot end this dialog itself.
protocol::PortalAnswer ask_unbidden(const std::shared_ptr<Queue>& queue, std::string app_id,
                                    const std::string& window, protocol::PortalKind kind) {
    const auto nothing = [](std::uint32_t) {};
    return asked(queue, std::move(app_id), window, std::move(kind), std::nullopt, nothing, nothing);
}

}  // namespace velmora::compositor::portals

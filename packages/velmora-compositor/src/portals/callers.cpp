// Who waits on the portal.
#include "velmora/compositor/portals/callers.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "velmora/compositor/portals/limits.hpp"
#include "velmora/log.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor::portals {

namespace {

// Log target for this file's messages.
constexpr const char* callers_target = "velmora_compositor::portals";
// Prefix of the front end's request handles; application_of needs it to find the application part.
constexpr std::string_view request_prefix = "/org/freedesktop/portal/desktop/request/";

// The application's part of a request handle the front end made: its unique name, escaped.
std::string_view application_of(std::string_view handle) {
    // For "/org/freedesktop/portal/desktop/request/1_42/t3" the result is "1_42"; a handle without
    // the prefix, such as "/other/path", gives an empty application.
    if (handle.substr(0, request_prefix.size()) != request_prefix) return {};
    handle.remove_prefix(request_prefix.size());
    return handle.substr(0, handle.find('/'));
}

}  // namespace

// Releases the place this ticket held before taking the other's, and empties the other ticket, so
// each id is released only once.
Callers::Ticket& Callers::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        if (callers_ != nullptr) callers_->release(id_);
        callers_ = std::exchange(other.callers_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

// A ticket gives its place back when it is destroyed, unless it was moved from.
Callers::Ticket::~Ticket() {
    if (callers_ != nullptr) callers_->release(id_);
}

// Refuses when the portal as a whole, or this caller, already waits on as many calls as the limits
// allow; otherwise it records the call and returns a ticket whose destruction removes it. With a
// caller_calls_limit of 2 and two calls waiting for "pid 7", a third from that process is refused,
// even over another connection.
std::optional<Callers::Ticket> Callers::admit(const std::string& sender, const std::string& handle,
                                              std::optional<std::uint32_t> pid) {
    std::lock_guard hold(lock_);
    std::string caller = held_caller_of(sender, handle, pid);
    const auto of_caller = std::count_if(waiting_.begin(), waiting_.end(),
                                         [&](const auto& entry) { return entry.second.caller == caller; });
    if (waiting_.size() >= waiting_calls_limit || static_cast<std::size_t>(of_caller) >= caller_calls_limit) {
        // Once a burst: a caller calling on and on would otherwise fill the log as well.
        if (refused_[caller].refused())
            log::warn(callers_target, "a caller waits on as many portal calls as it may; the next is refused",
                      {log::Field::text("sender", sender), log::Field::text("handle", utf8::cut(handle, label_limit)),
                       log::Field::plain("limit", caller_calls_limit), log::Field::plain("in_all", waiting_calls_limit)});
        return std::nullopt;
    }
    // An admitted call ends any burst of refusals this caller had, logging how many there were.
    room_again(caller);
    // Ids only grow, so an id that has been released is not handed to a later call.
    const std::uint64_t id = ++next_;
    waiting_.emplace(id, Waiting{std::move(caller), sender, handle});
    return Ticket(*this, id);
}

std::string Callers::caller_of(const std::string& sender, const std::string& handle,
                               std::optional<std::uint32_t> pid) const {
    std::lock_guard hold(lock_);
    return held_caller_of(sender, handle, pid);
}

// Expects lock_ to be held. Front-end calls are keyed per application, such as ":1.5/1_42"; a
// caller with a known pid is keyed as, say, "pid 1234"; otherwise the key is its unique bus name.
std::string Callers::held_caller_of(const std::string& sender, const std::string& handle,
                                    std::optional<std::uint32_t> pid) const {
    // Only the front end speaks for others; anyone else is one caller whatever its handles say,
    // and however many connections it opens.
    if (!front_end_.empty() && sender == front_end_) return sender + "/" + std::string(application_of(handle));
    if (pid) return "pid " + std::to_string(*pid);
    return sender;
}

// True for every sender except the front end, and for all senders while no front end is known;
// answer_from_a_worker then asks the bus for the sender's pid.
bool Callers::counted_by_process(const std::string& sender) const {
    std::lock_guard hold(lock_);
    return front_end_.empty() || sender != front_end_;
}

void Callers::front_end(std::string unique_name) {
    std::lock_guard hold(lock_);
    front_end_ = std::move(unique_name);
}

// Marks the sender's waiting calls as abandoned and returns their handles. The entries stay until
// their tickets are released, so the limits still count them.
std::vector<std::string> Callers::left(const std::string& sender) {
    std::vector<std::string> handles;
    std::lock_guard hold(lock_);
    for (auto& [id, entry] : waiting_) {
        if (entry.sender != sender) continue;
        entry.abandoned = true;
        handles.push_back(entry.handle);
    }
    return handles;
}

// True only while a ticket for that sender and handle is still held after left marked it.
bool Callers::abandoned(const std::string& sender, const std::string& handle) const {
    std::lock_guard hold(lock_);
    return std::any_of(waiting_.begin(), waiting_.end(), [&](const auto& entry) {
        return entry.second.abandoned && entry.second.sender == sender && entry.second.handle == handle;
    });
}

bool Callers::none_waiting() const {
    std::lock_guard hold(lock_);
    return waiting_.empty();
}

// Called from a ticket; an id that is already gone is ignored.
void Callers::release(std::uint64_t id) {
    std::lock_guard hold(lock_);
    const auto found = waiting_.find(id);
    if (found == waiting_.end()) return;
    const std::string caller = std::move(found->second.caller);
    waiting_.erase(found);
    // Room for this caller, and for every caller that was refused while the portal as a whole
    // waited on as many calls as it may.
    std::vector<std::string> over;
    // A refused caller that still waits on calls keeps its burst open, unless it is the caller
    // whose call was just released.
    for (const auto& burst : refused_) {
        const std::string& refused = burst.first;
        const bool waits = std::any_of(waiting_.begin(), waiting_.end(),
                                       [&](const auto& entry) { return entry.second.caller == refused; });
        if (refused == caller || !waits) over.push_back(refused);
    }
    for (const std::string& refused : over) room_again(refused);
}

// Expects lock_ to be held. It logs the count that over() reports, if any, and drops the burst
// entry either way.
void Callers::room_again(const std::string& caller) {
    const auto found = refused_.find(caller);
    if (found == refused_.end()) return;
    if (const auto refused = found->second.over())
        log::warn(callers_target, "a caller's portal calls were refused while it waited on as many as it may",
                  {log::Field::text("caller", caller), log::Field::plain("refused", *refused)});
    refused_.erase(found);
}

// One instance for the process, created on first use and never deleted, so no destructor runs on
// it while tickets on detached threads are still released.
Callers& callers() {
    static Callers* const process = new Callers();
    return *process;
}

}  // namespace velmora::compositor::portals

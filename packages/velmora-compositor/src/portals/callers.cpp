// Who waits on the portal.
#include "velmora/compositor/portals/callers.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace velmora::compositor::portals {

namespace {

constexpr std::string_view request_prefix = "/org/freedesktop/portal/desktop/request/";

// The application's part of a request handle the front end made: its unique name, escaped.
std::string_view application_of(std::string_view handle) {
    if (handle.substr(0, request_prefix.size()) != request_prefix) return {};
    handle.remove_prefix(request_prefix.size());
    return handle.substr(0, handle.find('/'));
}

}  // namespace

Callers::Ticket& Callers::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        if (callers_ != nullptr) callers_->release(id_);
        callers_ = std::exchange(other.callers_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

Callers::Ticket::~Ticket() {
    if (callers_ != nullptr) callers_->release(id_);
}

std::optional<Callers::Ticket> Callers::admit(const std::string& sender, const std::string& handle,
                                              std::optional<std::uint32_t> pid) {
    std::lock_guard hold(lock_);
    std::string caller = held_caller_of(sender, handle, pid);
    if (waiting_.size() >= waiting_calls_limit) return std::nullopt;
    const auto of_caller = std::count_if(waiting_.begin(), waiting_.end(),
                                         [&](const auto& entry) { return entry.second.caller == caller; });
    if (static_cast<std::size_t>(of_caller) >= caller_calls_limit) return std::nullopt;
    const std::uint64_t id = ++next_;
    waiting_.emplace(id, Waiting{std::move(caller), sender, handle});
    return Ticket(*this, id);
}

std::string Callers::caller_of(const std::string& sender, const std::string& handle,
                               std::optional<std::uint32_t> pid) const {
    std::lock_guard hold(lock_);
    return held_caller_of(sender, handle, pid);
}

std::string Callers::held_caller_of(const std::string& sender, const std::string& handle,
                                    std::optional<std::uint32_t> pid) const {
    // Only the front end speaks for others; anyone else is one caller whatever its handles say,
    // and however many connections it opens.
    if (!front_end_.empty() && sender == front_end_) return sender + "/" + std::string(application_of(handle));
    if (pid) return "pid " + std::to_string(*pid);
    return sender;
}

bool Callers::counted_by_process(const std::string& sender) const {
    std::lock_guard hold(lock_);
    return front_end_.empty() || sender != front_end_;
}

void Callers::front_end(std::string unique_name) {
    std::lock_guard hold(lock_);
    front_end_ = std::move(unique_name);
}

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

bool Callers::abandoned(const std::string& handle) const {
    std::lock_guard hold(lock_);
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const auto& entry) { return entry.second.abandoned && entry.second.handle == handle; });
}

bool Callers::none_waiting() const {
    std::lock_guard hold(lock_);
    return waiting_.empty();
}

void Callers::release(std::uint64_t id) {
    std::lock_guard hold(lock_);
    waiting_.erase(id);
}

Callers& callers() {
    static Callers* const process = new Callers();
    return *process;
}

}  // namespace velmora::compositor::portals

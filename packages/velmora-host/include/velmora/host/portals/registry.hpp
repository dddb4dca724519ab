#pragma once
// The open portal dialogs and the running captures as plain data: what waits for the shell,
// what runs, and the one id counter they share. It knows nothing of threads or the bus; the
// dialog queue holds it behind its lock and decides when to publish. `Reply` is what a
// dialog's waiter is answered through, `OnStop` what a capture runs when the shell stops it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/protocol/portal_answer.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace velmora::host::portals {

// Why the shell's answer did not end a dialog.
enum class Refusal { NoSuchRequest, DoesNotFit };

inline const char* refusal_text(Refusal refusal) {
    return refusal == Refusal::NoSuchRequest ? "no portal request is waiting under this id"
                                             : "the answer does not fit its portal request";
}

// No dialog waits under the id that was revised.
struct Unknown {
    static constexpr const char* text = "no portal dialog is waiting under this id";
};

template <class Reply>
struct Pending {
    std::string app_id;
    std::optional<std::string> parent_app_id;
    protocol::PortalKind kind;
    std::uint32_t id = 0;
    Reply reply;
};

template <class OnStop>
struct Ongoing {
    std::string app_id;
    protocol::CapturingKind what;
    std::uint32_t id = 0;
    OnStop on_stop;
};

template <class Reply, class OnStop>
class Portals {
public:
    // Wraps after 4294967295 to 0; entries keep their order.
    std::uint32_t add(std::string app_id, std::optional<std::string> parent_app_id, protocol::PortalKind kind,
                      Reply reply) {
        const std::uint32_t id = ++count_;
        requests_.push_back({std::move(app_id), std::move(parent_app_id), std::move(kind), id, std::move(reply)});
        return id;
    }

    // The entry's reply when the answer fits its dialog (the entry leaves); otherwise nothing
    // changes and the refusal says why.
    std::variant<Reply, Refusal> answer(std::uint32_t id, const protocol::PortalAnswer& answer) {
        const auto found = find(requests_, id);
        if (found == requests_.end()) return Refusal::NoSuchRequest;
        if (!found->kind.accepts(answer)) return Refusal::DoesNotFit;
        Reply reply = std::move(found->reply);
        requests_.erase(found);
        return reply;
    }

    std::optional<Reply> withdraw(std::uint32_t id) {
        const auto found = find(requests_, id);
        if (found == requests_.end()) return std::nullopt;
        Reply reply = std::move(found->reply);
        requests_.erase(found);
        return reply;
    }

    // Applies `change` to the waiting dialog's record.
    bool revise(std::uint32_t id, const std::function<void(protocol::PortalKind&)>& change) {
        const auto found = find(requests_, id);
        if (found == requests_.end()) return false;
        change(found->kind);
        return true;
    }

    std::uint32_t begin(std::string app_id, protocol::CapturingKind what, OnStop on_stop) {
        const std::uint32_t id = ++count_;
        captures_.push_back({std::move(app_id), std::move(what), id, std::move(on_stop)});
        return id;
    }

    // The capture's action, for the caller to run outside its lock or to drop unrun.
    std::optional<OnStop> end(std::uint32_t id) {
        const auto found = find(captures_, id);
        if (found == captures_.end()) return std::nullopt;
        OnStop on_stop = std::move(found->on_stop);
        captures_.erase(found);
        return on_stop;
    }

    // How many waiting dialogs' records `test` holds for.
    std::size_t count_waiting(const std::function<bool(const protocol::PortalKind&)>& test) const {
        return static_cast<std::size_t>(
            std::count_if(requests_.begin(), requests_.end(), [&](const auto& entry) { return test(entry.kind); }));
    }

    std::vector<protocol::PortalRequest> items() const {
        std::vector<protocol::PortalRequest> out;
        out.reserve(requests_.size());
        for (const auto& entry : requests_) out.push_back({entry.id, entry.app_id, entry.parent_app_id, entry.kind});
        return out;
    }

    std::vector<protocol::Capturing> capturing() const {
        std::vector<protocol::Capturing> out;
        out.reserve(captures_.size());
        for (const auto& entry : captures_) out.push_back({entry.id, entry.app_id, entry.what});
        return out;
    }

private:
    // After the counter wrapped two entries may share an id: the oldest is taken.
    template <class List>
    static auto find(List& list, std::uint32_t id) {
        return std::find_if(list.begin(), list.end(), [id](const auto& entry) { return entry.id == id; });
    }

    std::vector<Pending<Reply>> requests_;
    std::vector<Ongoing<OnStop>> captures_;
    std::uint32_t count_ = 0;
};

}  // namespace velmora::host::portals

#include "velmora/compositor/services/system_bridge.hpp"

#include <utility>
#include <variant>

namespace velmora::compositor {

namespace {

using R = protocol::SystemRequest;

protocol::HostMessage failed(std::uint32_t id, protocol::SystemErrorKind kind, std::string message) {
    return protocol::HostMessage::SystemReply{
        id, protocol::SystemReply::Failed{protocol::SystemError{kind, std::move(message)}}};
}

// Carries nothing out of its own: no job ever runs under an id.
class NoSystem final : public System {
public:
    explicit NoSystem(SystemHooks hooks) : hooks_(std::move(hooks)) {}

    SystemOutcome handle(std::uint32_t id, protocol::SystemRequest request) override {
        if (!is_answered(request)) return SystemOutcome::Ended;
        if (auto* states = std::get_if<R::SetWindowStates>(&request)) {
            auto set = hooks_.window_states(states->app_id, std::move(states->states));
            if (set) {
                hooks_.reply(protocol::HostMessage::SystemReply{id, protocol::SystemReply::Set{}});
            } else {
                hooks_.reply(protocol::HostMessage::SystemReply{id, protocol::SystemReply::Failed{set.error()}});
            }
            return SystemOutcome::Taken;
        }
        hooks_.reply(failed(id, protocol::SystemErrorKind::Other, "this compositor carries out no system requests"));
        return SystemOutcome::Taken;
    }

private:
    SystemHooks hooks_;
};

}  // namespace

std::unique_ptr<System> open_the_system(SystemHooks hooks) { return std::make_unique<NoSystem>(std::move(hooks)); }

Reach reach(const protocol::SystemRequest& request) {
    return std::visit(
        [](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, R::WriteFile> || std::is_same_v<T, R::Stdin> ||
                          std::is_same_v<T, R::Screenshot> || std::is_same_v<T, R::SendShell>) {
                return Reach::Refused;
            } else if constexpr (std::is_same_v<T, R::Unwatch> || std::is_same_v<T, R::CloseStdin> ||
                                 std::is_same_v<T, R::Kill>) {
                return Reach::Allowed;
            } else if constexpr (std::is_same_v<T, R::ShellCommands> || std::is_same_v<T, R::IdleWarnings> ||
                                 std::is_same_v<T, R::UnlockRefusals> || std::is_same_v<T, R::WindowRequests>) {
                return Reach::Subscription;
            } else {
                return Reach::ByRule;
            }
        },
        static_cast<const protocol::system_request::Alternatives&>(request));
}

bool is_answered(const protocol::SystemRequest& request) {
    return !std::holds_alternative<R::Unwatch>(request) && !std::holds_alternative<R::Stdin>(request) &&
           !std::holds_alternative<R::CloseStdin>(request) && !std::holds_alternative<R::Kill>(request);
}

}  // namespace velmora::compositor

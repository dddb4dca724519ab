// Path watches: every change the watcher reports reaches the page as `changed` until the page
// stops it, the watcher fails or the connection goes.
#include <cerrno>

#include "bridge.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host {

MakeEntry watch_entry(const SharedSystem& shared, std::uint32_t id, const std::string& path) {
    return [weak = std::weak_ptr(shared), id, path = shared->joined(path),
            watch_path = shared->hooks.watch_path](std::uint64_t token) -> Result<SetUp, protocol::SystemError> {
        if (!watch_path) return fail(other("this desktop watches no paths"));
        auto watching = watch_path(path, [weak, id, token](Noticed noticed) {
            const auto shared = weak.lock();
            if (!shared) return;
            std::lock_guard hold(shared->running_lock);
            const auto found = shared->running.find(id);
            if (found == shared->running.end() || found->second.token != token) return;
            if (auto* paths = std::get_if<std::vector<std::string>>(&noticed)) {
                for (const std::string& changed : *paths) {
                    shared->event(id, protocol::system_event::Changed{utf8::sanitized(changed)});
                }
                return;
            }
            auto entry = shared->take_own(id, token);
            if (entry) release_elsewhere(std::move(*entry));
            shared->end(id, protocol::SystemEnd::Failed{other(std::get<WatchTrouble>(noticed).message)});
        });
        if (!watching) {
            if (watching.error().code() == ENOENT) {
                return fail(protocol::SystemError{protocol::SystemErrorKind::NotFound, "entity not found"});
            }
            return fail(error_of(watching.error()));
        }
        return SetUp{running::Watch{std::move(watching).value()}, {}};
    };
}

}  // namespace velmora::host

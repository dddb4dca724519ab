#pragma once
// The windows whose next presented frame the shell waits for: a window that first shows, or
// that was sent a new size, waits for a commit that counts (one answering that size), and
// then for the engine to present a frame later than the one it had when that commit went to
// it. Main thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace velmora::compositor::presentations {

// Only a commit that answers the resize numbered `after` or a later one counts (0: any).
struct Pending {
    std::uint64_t after = 0;
    bool operator==(const Pending&) const = default;
};
// A counting commit reached the engine while its frame of the window was `frame`.
struct Committed {
    std::uint64_t frame = 0;
    bool operator==(const Committed&) const = default;
};
using Awaited = std::variant<Pending, Committed>;

class Presentations {
public:
    // The window first shows: it awaits any commit.
    void appeared(const std::string& app_id);
    // The window was sent the resize numbered `number`: only its answer counts.
    void resized(const std::string& app_id, std::uint64_t number);
    // A commit gave the engine a frame of the window; `answered` is the resize it answers (0:
    // none) and `frame` the engine's frame of the window before it.
    void committed(const std::string& app_id, std::uint64_t answered, std::optional<std::uint64_t> frame);
    // The engine presented this frame of the window: true when the window was waiting for
    // it, which ends the wait.
    bool presented(const std::string& app_id, std::uint64_t frame);
    void forget(const std::string& app_id) { awaited_.erase(app_id); }
    void clear() { awaited_.clear(); }

    std::optional<Awaited> awaited(const std::string& app_id) const;

private:
    std::map<std::string, Awaited> awaited_;
};

}  // namespace velmora::compositor::presentations

#pragma once
// The remote-desktop sessions by handle, shared by the RemoteDesktop backend, the sessions'
// closing actions and the clipboard portal. Destroying a record ends what its start began:
// the input it holds is let go, its EIS clients are revoked and the shell stops listing it.
// Lock order: `Remotes` before the portal queue (ending a record ends its listing).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/eis/eis.hpp"
#include "velmora/compositor/portals/queue.hpp"
#include "velmora/dbus/error.hpp"
#include "velmora/protocol/portal_answer.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::portals {

// What a started session holds; ends in order: its input, its EIS clients, its listing.
struct Started {
    // The input key is `key`, taken from the handle's counter.
    Started(const eis::Eis& eis, std::uint64_t key, Listed listed, protocol::Devices devices, bool clipboard);
    Started(Started&&) noexcept = default;
    Started& operator=(Started&&) = delete;
    ~Started();

    // The orders of the session's input go out through it, under input's key.
    eis::Eis orders;
    std::optional<eis::Session> input;
    std::vector<eis::Session> connections;
    std::optional<Listed> listed;
    protocol::Devices devices;
    bool clipboard = false;
};

// The device bits of the portal standard.
inline constexpr std::uint32_t keyboard_bit = 1, pointer_bit = 2, touchscreen_bit = 4;
std::uint32_t device_mask(const protocol::Devices& devices);

struct Remote {
    // What Start asks the user for.
    protocol::Devices wanted{true, true, true};
    bool clipboard_requested = false;
    std::uint32_t persist_mode = 0;
    std::optional<std::string> restore_token;
    std::optional<Started> started;
};

class Remotes {
public:
    std::mutex lock;
    std::map<std::string, Remote> sessions;

    // Success when the session has started and was granted the clipboard.
    Result<Unit, dbus::Error> sharing(const std::string& handle);
    // The handles of every session that shares the clipboard.
    std::vector<std::string> sharing_sessions();
};

// With the lock held: the started session under the handle that was granted every device
// of `required`, or why not.
Result<Started*, dbus::Error> started_with(Remotes& remotes, const std::string& handle, std::uint32_t required);

}  // namespace velmora::compositor::portals

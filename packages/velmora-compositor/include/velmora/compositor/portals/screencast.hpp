#pragma once
// The ScreenCast portal: applications open sessions, say what they may share, and start:
// the sources come from a saved grant or from the shell's picker, the event loop casts each
// as a PipeWire stream, and the streams' nodes go back to the application.
//
// Lock order: the session map, the grants and the queue are never held together; the map is
// held for lookups and short changes only, never across a wait.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/loop/thread_channel.hpp"
#include "velmora/compositor/portals/queue.hpp"
#include "velmora/compositor/portals/shots.hpp"
#include "velmora/compositor/portals/told.hpp"
#include "velmora/dbus/interface.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::portals {

class PortalBus;
class Sessions;

namespace screencast {

// Source-type bits of the portal.
inline constexpr std::uint32_t monitor_bit = 1, window_bit = 2, virtual_bit = 4;

enum class CursorMode : std::uint8_t { hidden = 0, embedded = 1, metadata = 2 };

// What SelectSources keeps for Start.
struct SourceSelection {
    std::optional<std::string> restore_token;
    std::uint32_t types = monitor_bit;
    bool multiple = false;
    CursorMode cursor_mode = CursorMode::hidden;
    // 0 forget, 1 while the compositor runs, 2 in the grants file.
    std::uint8_t persist_mode = 0;
};

struct CastSession {
    std::optional<SourceSelection> selection;
    // In the order Start asked for the casts.
    std::vector<std::uint64_t> streams;
    // The running capture the shell lists; dropping it ends that entry.
    std::optional<Listed> capture;
    // The entries of earlier Starts, whose casts run on: listed until the session ends.
    std::vector<Listed> earlier;
};

struct CastSessions {
    std::mutex lock;
    std::map<std::string, CastSession> sessions;
};

// The saved grants as Start uses them. Each callable takes the grants' own lock for its whole
// run (the file write included).
struct Keeper {
    // The sources a token's grant names among what can be cast now; none when there is no
    // grant or it cannot be restored (the user is asked then).
    std::function<std::optional<std::vector<casting::Candidate>>(
        const std::string& token, const std::vector<casting::Candidate>& candidates, std::uint32_t types)>
        recall;
    // Keeps what was cast under the selection's persist mode; the token to hand back, if any.
    std::function<std::optional<std::string>(const std::vector<casting::Candidate>& chosen,
                                             const std::vector<casting::Candidate>& candidates,
                                             const SourceSelection& selection)>
        remember;
};

// The handles every method shares.
struct ScreenCast {
    std::shared_ptr<CastSessions> sessions;
    std::shared_ptr<const casting::Casting> casting;
    std::shared_ptr<Queue> queue;
    std::shared_ptr<Sessions> objects;
    std::weak_ptr<PortalBus> bus;
    std::shared_ptr<const Keeper> grants;
    // One shot of the whole desk for the picker's preview; blocks.
    std::function<DeskShot()> shoot_desk;
    // Back to the portal thread, which ends a session whose last stream ended.
    std::weak_ptr<const ThreadSender<Told>> told;
};

// The token in restore data ("velmora", 1, <token>); none for any other value.
std::optional<std::string> restore_token(const dbus::Variant& value);
// The (suv) restore data carrying a token.
dbus::Variant restore_data(const std::string& token);
// The options of SelectSources; the first bad one's message.
Result<SourceSelection, std::string> selected(const dbus::VariantMap& options);
// 32 lowercase hex digits from 16 bytes of /dev/urandom.
std::string fresh_token();

// The a(ua{sv}) entry of one stream.
dbus::Variant stream_entry(std::uint32_t node, const casting::Candidate& source);
// The record the shell shows for a running cast of these sources.
protocol::Captured captured_of(const casting::Candidate& source);

// The shell's picker.
using Picked = std::variant<std::vector<casting::Candidate>, std::uint32_t>;  // the sources, or a response code
protocol::ScreenCastDialog dialog_of(const std::vector<casting::Candidate>& offered, const SourceSelection& selection,
                                     std::optional<protocol::FrozenDesk> desk);
// The candidate a pick names; none when the pick cannot be cast.
std::optional<casting::Candidate> chosen(const protocol::CastPick& pick, const std::vector<casting::Candidate>& offered,
                                         std::uint32_t types);
// Shows the dialog and waits; blocks.
Picked pick(const ScreenCast& portal, const std::vector<casting::Candidate>& offered, const SourceSelection& selection,
            const std::string& handle, const std::string& app_id, const std::string& parent_window);

// The end of one stream of a session: the session ends with its last stream.
void ended(const ScreenCast& portal, const std::string& session_handle, std::uint64_t stream);

void select_sources(const ScreenCast& portal, dbus::Invocation invocation);
// Blocks: run on a worker.
void start(const ScreenCast& portal, dbus::Invocation invocation);

}  // namespace screencast

dbus::Interface screencast_interface(screencast::ScreenCast portal);

}  // namespace velmora::compositor::portals

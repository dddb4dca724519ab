#pragma once
// The one object every thread of the compositor shares: the desktop model behind its lock, the
// connections that agreed the protocol, the outbound channel to the chrome writer, the requests
// into the event loop, the frame timings, the services that start later, and the listener sets
// the pages' system bridges join. Threads other than the event loop never touch the
// compositor's state: they change the model here, send what it returns on the outbound channel,
// and hand everything else to the loop through send_request.
//
// Locks nest in one order: the portal queue's, then `chromes`, then one connection's write
// side, then `host`. Nothing takes `chromes` while it holds `host`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/chrome/chrome_identity.hpp"
#include "velmora/compositor/chrome/outbound.hpp"
#include "velmora/compositor/loop/channel.hpp"
#include "velmora/compositor/loop/fanout.hpp"
#include "velmora/compositor/loop/once_slot.hpp"
#include "velmora/guarded.hpp"
#include "velmora/host/host.hpp"
#include "velmora/host/page_queue.hpp"
#include "velmora/host/system/idle_warnings.hpp"
#include "velmora/invariant.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/protocol/host_message.hpp"
#include "velmora/protocol/system_reply.hpp"

namespace velmora::compositor {

class LockState;
class NotificationServer;
class Portals;
class Tray;
struct ClientRequest;
struct Offered;
namespace eis {
class Eis;
}

using Model = velmora::host::Host;
using Messages = velmora::host::Messages;


// A page that takes nothing of a line for this long is dropped; so is one that falls more than
// the page queue's limit behind.
inline constexpr std::chrono::seconds page_send_time_out{2};

// One connection's write side: the page's queue, written by a thread of its own to a duplicate
// of the accepted socket. Its address names the connection. Nothing that tells the page
// something waits for it: lines join the queue whole, so answers, broadcasts and direct
// responses never interleave within a line, and a page that stops reading slows nobody else
// down.
class ChromeWriter {
public:
    explicit ChromeWriter(OwnedFd socket);
    ChromeWriter(const ChromeWriter&) = delete;
    ChromeWriter& operator=(const ChromeWriter&) = delete;

    // The write side held for a run of lines, which nothing comes between.
    class Held {
    public:
        // Queues the whole line, or false: the page is gone or fell too far behind. Once it
        // failed the connection is shut down and every later write fails.
        bool write(std::string_view line);

    private:
        friend class ChromeWriter;
        explicit Held(ChromeWriter& writer) : writer_(writer), hold_(writer.lock_) {}
        ChromeWriter& writer_;
        std::unique_lock<std::mutex> hold_;
    };
    Held hold() { return Held(*this); }
    bool write(std::string_view line) { return hold().write(line); }
    // A line for every agreed page: while the page's greeting is being written it waits
    // behind it.
    bool broadcast(std::string_view line);
    // From the page's agreement until its greeting is queued, broadcast lines are held back.
    void hold_back_broadcasts();
    void let_broadcasts_follow();
    // Waits until what is queued is out (true) or the page is dropped (false).
    bool drain() { return queue_.drain(); }
    // Waits until the queue is no more than half full, or the page is dropped.
    void wait_for_room() { queue_.wait_for_room(); }

    ChromeIdentity identity() const { return reinterpret_cast<ChromeIdentity>(this); }

private:
    std::mutex lock_;
    host::PageQueue queue_;
    std::vector<std::string> held_back_;
    std::size_t held_back_bytes_ = 0;
    bool holding_back_ = false;
};
using SharedWriter = std::shared_ptr<ChromeWriter>;

// A connection that agreed the protocol.
struct Chrome {
    SharedWriter writer;
    bool syncs_frames = false;
};

// Samples of one kind: how many, their sum and the longest.
struct TimingWindow {
    std::uint64_t count = 0;
    std::chrono::nanoseconds total{0};
    std::chrono::nanoseconds worst{0};

    // A negative sample (the clock read earlier than the start) counts as zero.
    void record(std::chrono::nanoseconds sample);
    bool empty() const { return count == 0; }
    // Zero without samples.
    std::chrono::nanoseconds mean() const;
};

struct FrameTimings {
    TimingWindow commits;   // handling one commit
    TimingWindow idle;      // from the end of one commit to the start of the next
    TimingWindow response;  // from a key press passed to a client to its next commit
    TimingWindow present;   // as the engine event pump records it
};


using ShellCommands = Fanout<std::vector<std::string>>;
using IdleWarnings = host::IdleWarnings;
using UnlockRefusals = Fanout<protocol::system_event::UnlockRefused>;
using WindowRequests = Fanout<outbound::WindowRequest>;

class ChromeHub {
    struct Made {};

public:
    // The hub and the outbound channel's receiving half, which the writer thread owns.
    static std::pair<std::shared_ptr<ChromeHub>, OutboundReceiver> create(Sender<ClientRequest> requests,
                                                                         std::uint32_t max_scale,
                                                                         std::string wayland_display,
                                                                         int starting_nice, Portals portals);
    ChromeHub(Made, Sender<ClientRequest> requests, OutboundSender outbound, std::uint32_t max_scale,
              std::string wayland_display, int starting_nice, Portals portals);
    ~ChromeHub();

    // Into the event loop, without waiting; dropped without a word once the loop is gone.
    void send_request(ClientRequest request) const;
    // To the writer thread; dropped without a word once it is gone.
    void broadcast(Outbound item) const;
    // The message, or each message in order, to every agreed page.
    void tell(protocol::HostMessage message) const { broadcast(Outbound::Message{std::move(message)}); }
    void tell(Messages messages) const;
    // The model's theme, told to the pages, and the turnover asked of the event loop, which
    // waits for the pages agreed now; asked for even when the theme stays.
    void take_up_the_theme(protocol::Theme theme);
    // Locked or checking a passphrase; never before the lock is set up.
    bool the_desk_is_locked() const;
    // Whether the connection with this write side keeps its frames in step with the engine.
    void chrome_syncs_frames(const ChromeWriter* writer, bool syncs);

    // Whether some page agreed the protocol.
    bool any_agreed();
    // Some page agreed, and every agreed page syncs frames.
    bool every_chrome_syncs_frames();

    Guarded<Model> host;
    Guarded<std::vector<Chrome>> chromes;
    Guarded<FrameTimings> frame_timings;
    Guarded<std::shared_ptr<const Offered>> file_index;

    OnceSlot<LockState> lock;
    OnceSlot<Tray> tray;
    OnceSlot<NotificationServer> notifications;
    // The emulated-input server's handle, once it runs.
    OnceSlot<eis::Eis> eis;
    // The portal service's handle; held by pointer so that the hub's includers need not see it.
    const std::unique_ptr<const Portals> portals;

    const std::shared_ptr<ShellCommands> shell_commands = std::make_shared<ShellCommands>();
    const std::shared_ptr<IdleWarnings> idle_warnings = std::make_shared<IdleWarnings>();
    const std::shared_ptr<UnlockRefusals> unlock_refusals = std::make_shared<UnlockRefusals>();
    const std::shared_ptr<WindowRequests> window_requests = std::make_shared<WindowRequests>();

    // The largest output scale a page's pixel ratio may ask for; a reload stores a new one.
    std::atomic<std::uint32_t> max_scale;
    const std::string wayland_display;  // the apps' display
    const int starting_nice;            // the compositor's nice value before any raise

private:
    const Sender<ClientRequest> requests_;
    const OutboundSender outbound_;
};

// A window's or popup's new place. While some page agreed, every agreed page syncs frames and the
// engine can sync them, it waits in `held` for the next synced frame; otherwise it goes out at
// once.
void tell_the_move(ChromeHub& hub, bool engine_syncs_frames, std::vector<protocol::HostMessage>& held,
                   protocol::HostMessage move);

}  // namespace velmora::compositor

/*
 * Holds the state that connection threads and the loop share: the host model, the list of agreed
 * chromes, and two channels, one carrying requests to the loop and one carrying outbound items to
 * the thread that writes them. create hands back the outbound receiver separately, so it can go to
 * that writing thread while the hub itself is shared. TimingWindow sums duration samples.
 * tell_the_move chooses between holding a move in the caller's list and broadcasting it at once.
 */
#include "velmora/compositor/chrome/chrome_hub.hpp"

#include <algorithm>

#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/lock/desk_lock.hpp"
#include "velmora/compositor/notifications/notification_server.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/services/file_search.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/tray/tray.hpp"
#include "velmora/invariant.hpp"

namespace velmora::compositor {

void TimingWindow::record(std::chrono::nanoseconds sample) {
    // Negative samples count as zero, so total and worst never drop. For example, samples of 3ms,
    // -1ms and 5ms give count 3, total 8ms and worst 5ms.
    sample = std::max(sample, std::chrono::nanoseconds{0});
    ++count;
    total += sample;
    worst = std::max(worst, sample);
}

std::chrono::nanoseconds TimingWindow::mean() const {
    // An empty window reports zero instead of dividing by zero. Otherwise the integer division
    // truncates: 8ms over 3 samples gives 2666666ns.
    if (count == 0) return std::chrono::nanoseconds{0};
    return total / static_cast<std::int64_t>(count);
}

std::pair<std::shared_ptr<ChromeHub>, OutboundReceiver> ChromeHub::create(Sender<ClientRequest> requests,
                                                                          std::uint32_t max_scale,
                                                                          std::string wayland_display,
                                                                          int starting_nice, Portals portals) {
    auto [sender, receiver] = thread_channel<Outbound>();
    auto hub = std::make_shared<ChromeHub>(Made{}, std::move(requests), std::move(sender), max_scale,
                                           std::move(wayland_display), starting_nice, std::move(portals));
    return {std::move(hub), std::move(receiver)};
}

ChromeHub::ChromeHub(Made, Sender<ClientRequest> requests, OutboundSender outbound, std::uint32_t max_scale,
                     std::string wayland_display, int starting_nice, Portals portals)
    : portals(std::make_unique<const Portals>(std::move(portals))),
      max_scale(max_scale),
      wayland_display(std::move(wayland_display)),
      starting_nice(starting_nice),
      requests_(std::move(requests)),
      outbound_(std::move(outbound)) {}

ChromeHub::~ChromeHub() = default;

void ChromeHub::send_request(ClientRequest request) const { requests_.send(std::move(request)); }

void ChromeHub::broadcast(Outbound item) const { outbound_.send(std::move(item)); }

void ChromeHub::tell(Messages messages) const {
    for (auto& message : messages) broadcast(Outbound::Message{std::move(message)});
}

// The model changes first and its messages are broadcast. Then the loop is told which chromes were
// listed at that moment.
void ChromeHub::take_up_the_theme(protocol::Theme theme) {
    tell(host.with([theme](Model& model) { return model.set_theme(theme); }));
    auto agreed = chromes.with([](const std::vector<Chrome>& list) {
        std::vector<ChromeIdentity> identities;
        identities.reserve(list.size());
        for (const Chrome& chrome : list) identities.push_back(chrome.writer->identity());
        return identities;
    });
    send_request(client_request::ThemeChanged{theme, std::move(agreed)});
}

// Having no lock counts as unlocked, and any state other than Open counts as locked.
bool ChromeHub::the_desk_is_locked() const {
    const auto seen = lock.get();
    return seen != nullptr && seen->read() != DeskLock::Open;
}

// Matching is by raw pointer, so every entry with this writer is updated. A writer that is not
// listed changes nothing.
void ChromeHub::chrome_syncs_frames(const ChromeWriter* writer, bool syncs) {
    chromes.with([&](std::vector<Chrome>& list) {
        for (Chrome& chrome : list) {
            if (chrome.writer.get() == writer) chrome.syncs_frames = syncs;
        }
    });
}

bool ChromeHub::any_agreed() {
    return chromes.with([](const std::vector<Chrome>& list) { return !list.empty(); });
}

// An empty list gives false, so with no chrome listed a move is never held.
bool ChromeHub::every_chrome_syncs_frames() {
    return chromes.with([](const std::vector<Chrome>& list) {
        return !list.empty() &&
               std::all_of(list.begin(), list.end(), [](const Chrome& chrome) { return chrome.syncs_frames; });
    });
}

void tell_the_move(ChromeHub& hub, bool engine_syncs_frames, std::vector<protocol::HostMessage>& held,
                   protocol::HostMessage move) {
    // A move is held only when the engine and every listed chrome sync frames. Otherwise it is
    // broadcast at once.
    if (engine_syncs_frames && hub.every_chrome_syncs_frames()) {
        held.push_back(std::move(move));
        return;
    }
    hub.broadcast(Outbound::Message{std::move(move)});
}

void VelmoraCompositor::tell_the_move(protocol::HostMessage move) {
    // The loop's state must already have its frame side before any move is told.
    check(frames != nullptr, "the loop's state keeps its frame side");
    compositor::tell_the_move(*hub, frames->engine_syncs_frames(), frames->held_moves, std::move(move));
}

}  // namespace velmora::compositor

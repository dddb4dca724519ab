#pragma once
// A remote-desktop session record as its start leaves it, for tests of the portals that ask
// about it; its orders go nowhere.
#include <atomic>
#include <memory>

#include "velmora/compositor/loop/channel.hpp"
#include "velmora/compositor/portals/remote_desktop_sessions.hpp"

namespace velmora::compositor::testing {

inline portals::Remote started_remote(bool clipboard, protocol::Devices devices = {true, true, true}) {
    auto orders = channel<eis::Order>().first;
    const eis::Eis eis(std::move(orders), std::make_shared<std::atomic<std::uint64_t>>(0));
    portals::Remote remote;
    remote.started.emplace(eis, eis.next_id(), portals::Listed(portals::Queue::create(), 0), devices, clipboard);
    return remote;
}

}  // namespace velmora::compositor::testing

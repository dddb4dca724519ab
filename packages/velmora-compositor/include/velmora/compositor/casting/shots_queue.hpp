#pragma once
// Desk shots waiting for the display captures they cover, answered in the order they were
// asked as soon as their captures are in.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "velmora/compositor/casting/captures.hpp"
#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/casting/region.hpp"
#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/loop/buffer_rect.hpp"
#include "velmora/protocol/portal_request.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {
class Renderer;
}

namespace velmora::compositor::casting {

struct Shooting {
    region::Layout layout;
    std::vector<protocol::ShotWindow> windows;
    std::map<std::string, std::string> descriptions;  // monitor name → label
    DeskReply reply;
    std::uint64_t id = 0;  // the owner of its captures
    BufferRect area;       // desk coordinates
};

class Shootings {
public:
    // Starts a desk shot of `area` (or answers its error at once): captures the displays it
    // covers for owner `id`, queues it, and develops what is ready.
    void shoot(std::uint64_t id, Result<BufferRect, std::string> area, std::vector<Candidate> candidates,
               DeskReply reply, std::span<const region::Screen> screens, Captures& captures, Renderer* renderer,
               Capturer* capturer);
    // Answers every queued shot whose captures are all in, oldest first.
    void develop(std::span<const region::Screen> screens, Captures& captures, Renderer* renderer, Capturer* capturer);
    // A capture the shot waits for ended: it is answered with `why`. False when no shot of that
    // id waits.
    bool fail(std::uint64_t id, const std::string& why, Captures& captures, Capturer* capturer);
    // The engine is gone: every queued shot is answered with `why`, in queue order. Their
    // captures went with the engine.
    void fail_all(const std::string& why);

    std::size_t size() const { return queued_.size(); }
    bool waits(std::uint64_t id) const;

private:
    std::vector<Shooting> queued_;
};

}  // namespace velmora::compositor::casting

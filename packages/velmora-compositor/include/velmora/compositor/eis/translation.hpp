#pragma once
// Emulated input turned into the requests a shell page sends for its forwarded input, so that
// it reaches windows by the same road. One `Input` per source remembers where its pointer is,
// which window it is over and what it holds, so that the source can let go of everything.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmora/compositor/eis/desk.hpp"
#include "velmora/compositor/eis/eis.hpp"

namespace velmora::compositor {
struct ClientRequest;
}

namespace velmora::compositor::eis::translation {

using Requests = std::vector<ClientRequest>;

class Input {
public:
    // The requests for one event, to run in order. An event carrying a number that is not
    // finite is dropped whole: it would stick the pointer at it.
    Requests translate(const Emulated& event, const desk::Desk& desk);
    // Releases of every held key (ascending), then every held button (ascending), then a
    // leave when the pointer was over a window; the pointer keeps its place.
    Requests let_go();
    // A point in region space, whose origin is the desk's top-left corner; off every display
    // it is warned about and changes nothing.
    Requests jump_to(double x, double y, const desk::Desk& desk);
    // Puts the pointer at a desk point, over the window that takes it there.
    Requests point_at(double x, double y, const std::vector<desk::DeskWindow>& windows);

    const std::optional<std::pair<double, double>>& pointer() const { return pointer_; }
    const std::optional<std::string>& target() const { return target_; }

private:
    Requests motion(double dx, double dy, const desk::Desk& desk);
    Requests touch_down(std::uint32_t slot, double x, double y, const desk::Desk& desk);

    std::optional<std::pair<double, double>> pointer_;  // never cleared once placed
    std::optional<std::string> target_;                 // the app id under the pointer
    std::optional<std::uint32_t> touch_;                // the one touch slot followed
    std::set<std::uint32_t> keys_;
    std::set<std::uint32_t> buttons_;
};

}  // namespace velmora::compositor::eis::translation

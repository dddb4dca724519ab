#include "velmora/launch/milestones.hpp"

namespace velmora::launch {

std::string Stalled::text() const {
    switch (kind) {
    case Kind::Exited:
        return exit.text() + "; " + milestone.what + " never turned up.\n" + milestone.hint;
    case Kind::Interrupted:
        return "stopped before " + milestone.what + " turned up.";
    case Kind::TimedOut:
        break;
    }
    return milestone.what + " has not turned up after " + std::to_string(milestone.timeout.count()) + "s.\n" +
           milestone.hint;
}

std::optional<Stalled> reach(const Milestone& milestone, const Watch& watch) {
    if (auto exit = watch.exited()) return Stalled{Stalled::Kind::Exited, milestone, *exit};
    for (;;) {
        if (watch.stop_asked()) return Stalled{Stalled::Kind::Interrupted, milestone, {}};
        if (watch.there()) return std::nullopt;
        if (watch.sleep() >= milestone.timeout) return Stalled{Stalled::Kind::TimedOut, milestone, {}};
        if (auto exit = watch.exited()) return Stalled{Stalled::Kind::Exited, milestone, *exit};
    }
}

}  // namespace velmora::launch

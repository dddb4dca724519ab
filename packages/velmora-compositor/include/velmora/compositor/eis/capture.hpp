#pragma once
// Input capture on the event loop: a capturing client's state, and the step of the seat's
// input path that starts a capture at a barrier and then sends the seat's input to it.
#include <cstdint>
#include <functional>
#include <vector>

#include "velmora/compositor/eis/desk.hpp"
#include "velmora/compositor/eis/eis.hpp"

namespace velmora::compositor {
struct ClientRequest;
}

namespace velmora::compositor::eis {

class ServedTable;

namespace capture {

struct Capture {
    bool active = false;  // the seat's input goes to the client
    // The pointer on the desk: where the capture began, then after each captured motion.
    double x = 0;
    double y = 0;
    std::vector<Barrier> barriers;
    OnCapture on_capture;
    std::uint32_t activation = 0;  // the last activation's id
    bool enabled = false;
};

// Offers one request of the seat's input to the capturing clients; true when one took it.
// The table in use (an EIS client's own input being handled) lets the request pass.
bool offer(ServedTable& served, const std::function<desk::Desk()>& desk, const ClientRequest& request);

}  // namespace capture
}  // namespace velmora::compositor::eis

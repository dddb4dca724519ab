#pragma once
// The app host's body: start-up (the desktop's settings files, their watch), then one
// request at a time from the app until its input ends.
#include <functional>
#include <optional>
#include <string>

#include "velmora/launch/app_host/services.hpp"
#include "velmora/result.hpp"

namespace velmora::launch::app_host {

// The services for the desktop at this socket path.
using MakeServices = std::function<HostServices(const std::string& socket)>;

// Serves frames from `in` on `out`. `socket` is VELMORA_SOCK's bytes, none when unset.
// Succeeds when the input ends between frames; the failure text is what the program prints
// after "velmora-app-host: ".
Result<Unit, std::string> run(const std::optional<std::string>& socket, int in, int out, const MakeServices& make);

}  // namespace velmora::launch::app_host

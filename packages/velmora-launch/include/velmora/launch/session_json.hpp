#pragma once
// The JSON mapping of the records in session.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/launch/session.hpp"

namespace velmora::launch {

constexpr auto json_record(json::Of<Session>) {
    return json::record("Session", json::field("protocol", &Session::protocol),
                        json::field("chrome_socket", &Session::chrome_socket),
                        json::field("wayland_display", &Session::wayland_display),
                        json::field("chrome_wayland_display", &Session::chrome_wayland_display));
}

}  // namespace velmora::launch

#pragma once
// The JSON mapping of the records in media_devices.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/launch/media_devices.hpp"

namespace velmora::launch::media_devices {

constexpr auto json_values(MediaKind) { return json::values("camera", "microphone"); }

constexpr auto json_record(json::Of<MediaDevice>) {
    return json::record("MediaDevice", json::field("id", &MediaDevice::id), json::field("name", &MediaDevice::name));
}

constexpr auto json_record(json::Of<MediaDevices>) {
    return json::record("MediaDevices", json::field("cameras", &MediaDevices::cameras),
                        json::field("microphones", &MediaDevices::microphones));
}

}  // namespace velmora::launch::media_devices

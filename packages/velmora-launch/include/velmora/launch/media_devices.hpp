#pragma once
// The cameras and microphones the engine can use.
#include <string>
#include <vector>

#include "velmora/json.hpp"

namespace velmora::launch::media_devices {

enum class MediaKind { Camera, Microphone };
constexpr auto json_values(MediaKind) { return json::values("camera", "microphone"); }

struct MediaDevice {
    std::string id;  // the id a set_media_device command names
    std::string name;
    static constexpr auto json_record() {
        return json::record("MediaDevice", json::field("id", &MediaDevice::id), json::field("name", &MediaDevice::name));
    }
    bool operator==(const MediaDevice&) const = default;
};

struct MediaDevices {
    std::vector<MediaDevice> cameras;
    std::vector<MediaDevice> microphones;
    static constexpr auto json_record() {
        return json::record("MediaDevices", json::field("cameras", &MediaDevices::cameras),
                            json::field("microphones", &MediaDevices::microphones));
    }
    bool operator==(const MediaDevices&) const = default;
};

}  // namespace velmora::launch::media_devices
